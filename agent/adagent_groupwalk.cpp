// The directory's group walk for a user's membership: the groups holding a
// member, then their parents, each added once to "_groupSidList":
// domain-local groups from the joined domain's controllers, global groups
// from the member's own domain, universal groups from the global catalog.
// Channel "base.aduser".
#include <cstdlib>
#include <string>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/usergroupsoh.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace {

const vexo::LoggerPtr& walkLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.aduser");
    return logger;
}

constexpr vexo::CacheOps WALK_OPS = 7;
constexpr vexo::CacheOps PRIMARY_GROUP_OPS = 19;
constexpr int MAX_DEPTH = 31;
constexpr int LDAP_NO_SUCH_OBJECT = 32;
constexpr int SUBTREE = 2;
constexpr int SCOPE_GLOBAL = 0x2;
constexpr int SCOPE_LOCAL = 0x4;
constexpr int SCOPE_UNIVERSAL = 0x8;

std::string groupScopeNames(int mask)
{
    std::string names;
    const std::pair<int, const char*> scopes[] = {{SCOPE_LOCAL, "local"}, {SCOPE_GLOBAL, "global"},
                                                  {SCOPE_UNIVERSAL, "universal"}};
    for (const auto& [bit, name] : scopes) {
        if ((mask & bit) == 0)
            continue;
        if (!names.empty())
            names += "|";
        names += name;
    }
    return names;
}

std::string memberFilter(const std::string& member, int mask)
{
    const std::pair<int, const char*> types[] = {{SCOPE_LOCAL, "2147483652"}, {SCOPE_GLOBAL, "2147483650"},
                                                 {SCOPE_UNIVERSAL, "2147483656"}};
    std::string typePart;
    int count = 0;
    for (const auto& [bit, value] : types) {
        if ((mask & bit) != 0) {
            typePart += std::string("(groupType=") + value + ")";
            ++count;
        }
    }
    if (count > 1)
        typePart = "(|" + typePart + ")";
    return "(&(objectCategory=group)(member=" + member + ")" + typePart + ")";
}

void addUnknown(vexo::ADObject& user, const std::string& sid) { user["_unknownSidListTemp"].add(sid); }

ADCacheBinding* requireBinding(ADCacheBinding* binding)
{
    if (binding == nullptr)
        throw vexo::SystemException(__FILE__, __LINE__, "No DC Binding available", 0);
    return binding;
}

// How many SIDs one foreign-security-principal search holds.
int fspBatchSize()
{
    const long size = vexo::Props().getInt("agentrix.fetch.object.count", 5);
    return size < 1 ? 5 : static_cast<int>(size);
}

// The user's "_ParentLink" as the text of a SID, the form that goes into a
// filter; empty when it is absent or no SID (zone data is not trusted).
std::string parentLinkSid(vexo::ADObject& user)
{
    const vexo::SID sid(vexo::entryValue(user, "_ParentLink"));
    return sid.isNull() ? std::string() : sid.toString();
}

}  // namespace

void ADAgent::loadParentGroups(ADCacheBinding* binding, vexo::ADObject& user, const std::string& memberIn, int mask,
                               int depth)
{
    const vexo::LoggerPtr& logger = walkLogger();
    const std::string account = vexo::entryValue(user, "sAMAccountName");
    if (depth == 0)
        VEXO_LOG(logger, vexo::Logger::DEBUG, "Starting search for %s groups with member %s for user %s",
                 groupScopeNames(mask).c_str(), memberIn.c_str(), account.c_str());
    if (depth > MAX_DEPTH) {
        VEXO_LOG(logger, vexo::Logger::WARN, "group parentage limit exceeded for %s",
                 vexo::entryValue(user, "_dn").c_str());
        return;
    }
    requireBinding(binding);
    std::string member = memberIn;
    if (member.compare(0, 5, "<SID=") == 0) {
        const vexo::SID sid(member);
        const std::string text = sid.isNull() ? member : sid.toString();
        try {
            const std::string sidDomain = domainFromSID(sid);
            if (sidDomain.empty()) {
                VEXO_LOG(logger, vexo::Logger::WARN, "Can't find domain for %s", text.c_str());
                addUnknown(user, text);
                return;
            }
            if (binding->isGC() || binding->getDomain() != sidDomain) {
                VEXO_LOG(logger, vexo::Logger::DEBUG,
                         "Cannot search group using SID '%s', determine the objectGUID to search for group using "
                         "its GUID.",
                         text.c_str());
                vexo::ADObject object = find(sid, vexo::GroupObjectHelper::userOrGroupAttrList(), WALK_OPS);
                if (vexo::isEmptyObject(object)) {
                    VEXO_LOG(logger, vexo::Logger::WARN, "Can't find group memberships for %s", text.c_str());
                    addUnknown(user, text);
                    return;
                }
                member = object.getGuid().toExtendedDN();
            }
        } catch (const VEXOException& error) {
            VEXO_LOG(logger, vexo::Logger::WARN, "Can't find group memberships for %s: %s", text.c_str(),
                     error.what());
            if (dynamic_cast<const LDAPException*>(&error) != nullptr && error.rc() == LDAP_NO_SUCH_OBJECT) {
                addUnknown(user, text);
                return;
            }
            throw;
        }
    }
    const bool gc = binding->isGC();
    const std::string filter = memberFilter(member, mask);
    vexo::ADObjectList groups =
        gc ? searchGCorDC(filter, "", vexo::minimalAttrList(), vexo::GroupObjectHelper::attrList(), WALK_OPS)
           : binding->search(filter, "", vexo::GroupObjectHelper::attrList(), SUBTREE, 0, WALK_OPS, false, false);
    const vexo::ADValues snapshot =
        user.attributeExists("_groupSidList", false) ? user["_groupSidList"].m_values : vexo::ADValues();
    vexo::fixGroupList(user, groups);
    for (vexo::ADObject& group : *groups) {
        vexo::checkNullObject(group);
        const std::string sidText = group.getSID().toString();
        if (std::find(snapshot.begin(), snapshot.end(), sidText) != snapshot.end())
            continue;
        VEXO_LOG(logger, vexo::Logger::DEBUG, "%s is a member of %s, searching for parent %s groups (%d)",
                 account.c_str(), vexo::entryValue(group, "_dn").c_str(), groupScopeNames(mask).c_str(), depth + 1);
        user["_groupSidList"].add(sidText);
        const unsigned hint = gc ? SCOPE_UNIVERSAL : vexo::getUIntAttr(group, "groupType", 0);
        searchParentGroups(user, group.getGuid().toExtendedDN(), hint, depth + 1);
    }
}

void ADAgent::searchParentGroups(vexo::ADObject& user, const std::string& member, unsigned hint, int depth)
{
    // Domain-local groups live in the joined domain, global groups in the
    // member's own domain, universal groups in the global catalog (which a
    // mixed-mode domain does not use for them).
    ADCacheBinding* joined = requireBinding(dcBinding);
    const std::string userDomain = vexo::dnToDomain(vexo::entryValue(user, "_dn"));
    bool mixedMode = false;
    if (userDomain == domain) {
        loadParentGroups(joined, user, member, hint == SCOPE_LOCAL ? SCOPE_LOCAL : SCOPE_LOCAL | SCOPE_GLOBAL, depth);
        mixedMode = joined->isMixedMode();
    } else {
        loadParentGroups(joined, user, member, SCOPE_LOCAL, depth);
        ADCacheBinding* own = requireBinding(getBinding(userDomain));
        mixedMode = own->isMixedMode();
        if (hint == 0 || hint == SCOPE_GLOBAL) {
            try {
                loadParentGroups(own, user, member, SCOPE_GLOBAL, depth);
            } catch (const VEXOException&) {
                // The member's domain may be out of reach: its global groups
                // are then missing, the others still count.
            }
        }
    }
    if (hint != SCOPE_LOCAL && !mixedMode) {
        try {
            loadParentGroups(requireBinding(agentGCBinding()), user, member, SCOPE_UNIVERSAL, depth);
        } catch (const VEXOException&) {
            // Without a global catalog the universal groups are missing.
        }
    }
}

void ADAgent::findAllGroups(vexo::ADObject& user)
{
    const vexo::LoggerPtr& logger = walkLogger();
    if (user.attributeExists("_Foreign", true) && user["_Foreign"].toBool()) {
        const std::string parent = parentLinkSid(user);
        if (parent.empty()) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "user %s is foreign with no parentLink",
                     vexo::entryValue(user, "_dn").c_str());
            return;
        }
        vexo::ADObjectList principals = requireBinding(dcBinding)->search(
            "(&(objectCategory=ForeignSecurityPrincipal)(cn=" + parent + "))", "", vexo::baseAttrList(), SUBTREE, 0,
            WALK_OPS, false, false);
        if (!principals->empty())
            searchParentGroups(user, principals->front().getGuid().toExtendedDN(), SCOPE_LOCAL, 0);
        return;
    }
    vexo::SID groupSid = user.getSID();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "user sid = %s", groupSid.toString().c_str());
    groupSid.setRid(vexo::getUIntAttr(user, "primaryGroupID", 0));
    const std::string groupText = groupSid.toString();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "group sid = %s", groupText.c_str());
    user["_groupSidList"].add(groupText);
    vexo::ADObject primary = find(groupSid, vexo::GroupObjectHelper::attrList(), PRIMARY_GROUP_OPS);
    if (!vexo::isEmptyObject(primary) && !primary.attributeExists("_negativeResponse", false))
        searchParentGroups(user, primary.getGuid().toExtendedDN(), vexo::getUIntAttr(primary, "groupType", 0), 0);
    searchParentGroups(user, user.getGuid().toExtendedDN(), 0, 0);
}

void ADAgent::findAllGroupsForForeignUser(vexo::ADObject& user, const vexo::ADAttribute* sids)
{
    if (sids == nullptr || sids->empty()) {
        findAllGroups(user);
        return;
    }
    const vexo::LoggerPtr& logger = walkLogger();
    VEXO_LOG(logger, vexo::Logger::DEBUG, "Getting groups for for foreign user %s from tokenGroups",
             vexo::entryValue(user, "_dn").c_str());
    std::string head = "(&(objectCategory=ForeignSecurityPrincipal)(|";
    const std::string parent = parentLinkSid(user);
    if (!parent.empty())
        head += "(cn=" + parent + ")";
    else
        VEXO_LOG(logger, vexo::Logger::DEBUG, "user %s is foreign with no parentLink",
                 vexo::entryValue(user, "_dn").c_str());
    ADCacheBinding* binding = requireBinding(dcBinding);
    const int batch = fspBatchSize();
    auto next = sids->m_values.begin();
    while (next != sids->m_values.end()) {
        std::string filter = head;
        for (int i = 0; i < batch && next != sids->m_values.end(); ++i, ++next)
            filter += "(cn=" + vexo::SID(*next).toString() + ")";
        filter += "))";
        vexo::ADObjectList principals = binding->search(filter, "", vexo::baseAttrList(), SUBTREE, 0, WALK_OPS,
                                                        false, false);
        vexo::fixGroupList(user, principals);
        for (vexo::ADObject& principal : *principals) {
            vexo::checkNullObject(principal);
            searchParentGroups(user, principal.getGuid().toExtendedDN(), SCOPE_LOCAL, 0);
        }
    }
}
