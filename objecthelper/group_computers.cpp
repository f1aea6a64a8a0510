// A group read by DN with usable member lists (for the authorization
// store's role groups), and the computers among a group's members as
// lower-case host names in "_Computers" (for netgroups built from groups).
#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "objecthelper/categories.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/group_cache_ops.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/group_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/member_refresh.h"
#include "objecthelper/no_object.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using objecthelper_detail::WRITE;

// Includes the WRITE bit (0x2) but not DIRECTORY_ONLY (0x200), so a refresh with these flags plus
// force covers the Unix lists and may store them.
constexpr CacheOps LOOKUP_OPS = 0x7;
// 0x7 and force: rebuilt even when no nested group changed.
constexpr CacheOps FORCED_REFRESH_OPS = 0xf;
constexpr int BASE_OBJECT = 0;
const char* const COMPUTERS = "fetchGroupComputers";

using objecthelper_detail::noObject;

// The comparison is exact, including case, so both sides must spell a DN the same way.
bool inList(const std::list<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The user helpers leave zone access alone for the users the lookups bring
// in while this lives; the thread's earlier state comes back on every way
// out.
class BulkFetch {
public:
    BulkFetch() : m_previous(NetworkState::threadContext().inBulkFetch)
    {
        NetworkState::threadContext().inBulkFetch = true;
    }
    ~BulkFetch() { NetworkState::threadContext().inBulkFetch = m_previous; }
    // Not copyable, since a second destructor would put the earlier state back while the first
    // object still counts on its own.
    BulkFetch(const BulkFetch&) = delete;
    BulkFetch& operator=(const BulkFetch&) = delete;

private:
    bool m_previous;
};

// "dNSHostName" trimmed, else the account name with the domain.
void addHostName(ADObject& group, ADObject& computer, const std::string& fallbackDomain)
{
    std::string name = entryValue(computer, "dNSHostName");
    const std::string blanks = " \t\n\r\v\f";
    const std::size_t first = name.find_first_not_of(blanks);
    // With "  PC1.example" the first kept character is at 2 and the last at 12, so 11 characters
    // remain: "PC1.example". A name of blanks only becomes empty and falls through to the account
    // name.
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(blanks) - first + 1);
    if (name.empty())
        name = getSAMAcctWithDomain(computer, fallbackDomain);
    // Lower case lets the later sort and unique treat spellings that differ only in case as one
    // host. A computer with neither name is left out.
    if (!name.empty())
        group["_Computers"].add(toLower(name), true, false);
}

// No cache, no entry and a value without a GUID all give the same empty answer, and the caller
// queues such values for a directory read.
ADObject cachedByValue(VexoCache* cache, const std::string& value)
{
    if (cache == nullptr)
        return noObject();
    try {
        return cache->fetch(Guid(value));
    } catch (const BadDataException&) {
        // A value without a GUID: found by a directory read instead.
        return noObject();
    }
}

// Other-domain values one at a time: a computer DN by a base read in its
// domain, a foreign principal by its SID.
void addOtherDomainComputers(ADObject& group, HelperAgent& agent, const std::vector<std::string>& values,
                             const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupWalkLogger();
    GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "checking %d dns for computers from other domains",
              static_cast<int>(values.size()));
    for (const std::string& value : values) {
        const std::string dn = stripExtendedDN(value);
        // The try block sits inside the loop, so a domain that cannot be reached or a SID that
        // cannot be resolved costs one value and not the rest.
        try {
            if (dn.find(FSP_CONTAINER) == std::string::npos) {
                const std::string domain = dnToDomain(dn);
                // The filter lets only computers through, so a user or group DN gives an empty
                // list and is passed over.
                const ADObjectList found = agent.getBinding(domain)->search(
                    "(objectClass=Computer)", dn, ComputerObjectHelper::attrList(), BASE_OBJECT, 0, cacheOps, false,
                    false);
                if (!found->empty())
                    addHostName(group, found->front(), domain);
                continue;
            }
            // A foreign principal is named by its SID:
            // "CN=S-1-5-21-1-2-3-1104,CN=ForeignSecurityPrincipals,..." is looked up as
            // S-1-5-21-1-2-3-1104.
            ADObject object = agent.find(SID(firstRDNValue(dn)), GroupObjectHelper::attrList(), LOOKUP_OPS);
            // The fallback domain comes from the object found, because the principal's own DN lies
            // in the domain of the group that lists it.
            if (!isEmptyObject(object) && object.getCategory() == "Computer")
                addHostName(group, object, dnToDomain(entryValue(object, "_dn")));
        } catch (const VEXOException& error) {
            GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "find(%s) failed (%s)", dn.c_str(), error.what());
        }
    }
}

}  // namespace

// Returns the group with its member lists refreshed where needed. No agent, a DN that is not a
// group and any VEXOException give the empty object, so callers see no error of that kind.
ADObject fetchGroupMembersDN(const std::string& dn)
{
    const char* const function = "fetchGroupMembersDN";
    const LoggerPtr logger = groupWalkLogger();
    const BulkFetch bulk;
    const std::string key = toLower(dn);
    GROUP_LOG(logger, function, Logger::DEBUG, "fetchGroupMembersDN %s ", key.c_str());
    try {
        HelperAgent* agent = helperAgent();
        if (agent == nullptr)
            return noObject();
        const char* const* attrs = attrListForCategory("Group");
        ADObject group = noObject();
        // The container is spelled in lower case here because the key has been lowered above.
        if (key.find("cn=foreignsecurityprincipals") == std::string::npos) {
            group = agent->find(dn, attrs, LOOKUP_OPS);
        } else {
            const std::string text = firstRDNValue(stripExtendedDN(key));
            // Lowering the key also turned the leading "S-" of the SID into "s-"; upper case
            // restores it before parsing.
            const SID sid(toUpper(text));
            // A null SID, or one the agent does not hold to be foreign, leaves the group empty,
            // which is then reported as not found.
            if (!sid.isNull() && agent->isForeignSID(sid)) {
                GROUP_LOG(logger, function, Logger::DEBUG, "trying fetch by sid %s", text.c_str());
                group = agent->find(sid, attrs, LOOKUP_OPS);
            }
        }
        if (isEmptyObject(group) || group.attributeExists("_negativeResponse", true)) {
            GROUP_LOG(logger, function, Logger::DEBUG, "fetchGroupMembersDN group %s not found", key.c_str());
            // A cached negative answer is handed back as it is, so a caller has to test for
            // "_negativeResponse" as well as for an empty object.
            return group;
        }
        if (group.getCategory() != "Group") {
            GROUP_LOG(logger, function, Logger::DEBUG, "fetchGroupMembersDN %s is not a group", key.c_str());
            return noObject();
        }
        if (GroupObjectHelper::_chkMemberRefresh(group, LOOKUP_OPS, 0) != 0) {
            GROUP_LOG(logger, function, Logger::DEBUG, "fetchGroupMembersDN group \"%s\" member attribute require refresh.",
                      key.c_str());
            refreshGroupUsers(group, FORCED_REFRESH_OPS);
        }
        return group;
    } catch (const VEXOException& error) {
        GROUP_LOG(logger, function, Logger::DEBUG, "fetchGroupMembersDN failed to get group %s: %s", key.c_str(),
                  error.what());
        return noObject();
    }
}

// Leaves the host names of the group and its nested groups in "_Computers", sorted and unique. It
// calls itself for nested groups, and visitedGroups is shared by the whole recursion, which is
// what ends loops. Errors from the group's own reads are not caught here and reach the caller.
void fetchGroupComputers(ADObject& group, std::list<std::string>& visitedGroups, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupWalkLogger();
    // The nested part at the end walks "_SubGroups", which the user expansion builds, so that has
    // to have run first.
    if (!group.attributeExists("_SubGroups", false))
        refreshGroupUsers(group, cacheOps);
    // Emptied before the early returns, so a group that is not examined ends with no computers and
    // not with an older list.
    group["_Computers"] = ADValues{};
    if (group.attributeExists("_FakeObject", true))
        return;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return;
    VexoCache* cache = agent->agentDCCache();
    const std::string dn = std::string(group["_dn"]);
    const std::string domain = dnToDomain(dn);
    ADCacheBinding* binding = agent->getBinding(domain);
    // Entered before any nested group is followed, so a group that leads back here is recognised.
    visitedGroups.push_back(dn);
    GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "Fetching computer members of %s", dn.c_str());
    group.deserialize();
    binding->getAttributeValues(group, "member", true, MEMBER_READ_OPS);
    // A domain local group has no effect outside its own domain, so its computers do not count for
    // an agent elsewhere.
    if (getUIntAttr(group, "groupType", 0) == DOMAIN_LOCAL_SECURITY && domain != agent->agentDomain())
        return;
    if (!group.attributeExists("member", true)) {
        GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "fetchGroupComputers(%s) attr:%s has no members", dn.c_str(),
                  "member");
        // The empty result is stored as well, not only lists with names in them.
        if ((cacheOps & WRITE) != 0 && cache != nullptr)
            cache->update(group);
        return;
    }

    const bool ignoreBlocked = Props().getBool(PN::AGENTRIX_GROUP_IGNORE_BLOCKED_DOMAIN_MEMBERS, false);
    std::vector<std::string> pending;
    // A copy is walked because the loop adds values to another attribute of the same group.
    const ADValues members = group["member"].m_values;
    for (const std::string& value : members) {
        const std::string memberDN = stripExtendedDN(value);
        if (inList(visitedGroups, memberDN))
            continue;
        if (ignoreBlocked && NetworkState::isDomainBlocked(dnToDomain(memberDN))) {
            GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "ignore group member from blocked domain: %s", memberDN.c_str());
            continue;
        }
        ADObject cached = cachedByValue(cache, value);
        if (isEmptyObject(cached)) {
            pending.push_back(value);
            continue;
        }
        // Cached users and groups need no further work: computers of nested groups come through
        // "_SubGroups" below. A cached foreign principal only stands for another object, so it
        // still has to be looked up.
        const std::string category = cached.getCategory();
        if (category == "Computer")
            addHostName(group, cached, domain);
        else if (category == "Foreign-Security-Principal")
            pending.push_back(value);
    }

    const std::size_t batch = fetchBatchSize();
    // The inner loop is what advances start, so the batch size must be at least 1. With 250 values
    // and a batch of 100 the rounds take 100, 100 and 50.
    for (std::size_t start = 0; start < pending.size();) {
        std::vector<std::string> sameDomain;
        std::vector<std::string> otherDomains;
        for (std::size_t taken = 0; start < pending.size() && taken < batch; ++start, ++taken) {
            const std::string& value = pending[start];
            const std::string memberDN = stripExtendedDN(value);
            // Foreign principals are stored in the group's own domain, so comparing domains alone
            // would send them to the same-domain search, which looks for computers and not for
            // SIDs.
            if (value.find(FSP_CONTAINER) != std::string::npos || dnToDomain(memberDN) != domain)
                otherDomains.push_back(value);
            else
                sameDomain.push_back(value);
        }
        if (!sameDomain.empty()) {
            ADObjectList found = ComputerObjectHelper::getComputerObjects(sameDomain, *binding);
            for (ADObject& computer : *found)
                addHostName(group, computer, domain);
            if (!found->empty())
                GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "Found %ld computers", static_cast<long>(found->size()));
        }
        if (!otherDomains.empty())
            addOtherDomainComputers(group, *agent, otherDomains, cacheOps);
    }

    // Set by any group already visited. The list also keeps groups whose call has returned, so one
    // shared by two branches sets it just as a real loop does.
    bool cycle = false;
    const ADValues subGroups = group.attributeExists("_SubGroups", false) ? group["_SubGroups"].m_values : ADValues{};
    for (const std::string& subDN : subGroups) {
        if (inList(visitedGroups, subDN)) {
            cycle = true;
            continue;
        }
        ADObject sub = agent->find(subDN, GroupObjectHelper::attrList(), cacheOps);
        if (!isEmptyObject(sub) && sub.getCategory() == "Foreign-Security-Principal") {
            // A failed SID lookup loses only this nested group; a failure of the find by DN above
            // ends the whole call.
            try {
                sub = agent->find(sub.getSID(), GroupObjectHelper::attrList(), cacheOps);
            } catch (const VEXOException& error) {
                GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "Couldn't find group (%s) member (%s): %s", dn.c_str(),
                          subDN.c_str(), error.what());
                continue;
            }
            if (isEmptyObject(sub))
                continue;
            GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "Adding foreign group's %s member to group %s ",
                      entryValue(sub, "_dn").c_str(), dn.c_str());
        }
        if (isEmptyObject(sub))
            continue;
        // A nested group that already carries "_Computers" is used as it is, without walking it
        // again. In a loop of A and B started from A, B skips A and is stored without its list,
        // while A still receives B's names here.
        if (!sub.attributeExists("_Computers", false))
            fetchGroupComputers(sub, visitedGroups, cacheOps);
        if (sub.attributeExists("_Computers", false))
            group["_Computers"].add(ADValues(sub["_Computers"].m_values));
    }

    ADAttribute& computers = group["_Computers"];
    // Nested groups can repeat hosts, and unique removes only neighbours, so the names are sorted
    // first.
    std::vector<std::string> names(computers.m_values.begin(), computers.m_values.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    computers = ADValues(names.begin(), names.end());
    GROUP_LOG(logger, COMPUTERS, Logger::DEBUG, "Found %ld computers in %s\n", static_cast<long>(names.size()),
              dn.c_str());
    if ((cacheOps & WRITE) == 0 || cache == nullptr)
        return;
    if (cycle) {
        // A group met again on the way is computed without it: its list is
        // not kept for later reuse.
        ADObject partial = group.clone();
        partial.removeAttribute("_Computers");
        cache->update(partial);
    } else {
        cache->update(group);
    }
}

}  // namespace vexo
