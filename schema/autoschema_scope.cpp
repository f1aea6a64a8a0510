// Who is inside an auto zone: the allow lists ("auto.schema.allow.users",
// "auto.schema.allow.groups", "auto.schema.groups"), the name forms a list
// entry may take, membership in an allowed security group, and the scope
// markers that turn later decisions into one binary search.
#include <algorithm>
#include <strings.h>

#include "adnames/adnames.h"
#include "adnames/canonical.h"
#include "adnames/name_agent.h"
#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/objecthelper.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"
#include "schema/autoschema_markers.h"
#include "schema/search_terms.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using autozone::PRESERVE;
using schema::SCOPE_SUBTREE;

// Decides whether a user or group belongs to the auto zone, by comparing it with the configured
// allow lists or by asking the scope marker that remembers earlier decisions. isObjectAllowed
// walks the rules and hands name lists to isObjectInList and group lists to isObjectInGroupList;
// SIDs it newly admits are merged into the category's marker by addToScopeMarker.
// getExtensionObjects applies the same decision to a batch of SIDs, first from the cache and then
// through one directory search. Markers are shared between threads, and the merging and the
// filling of the group list are done under scopeMarkerMutex.
enum class RuleType { NameList, GroupList };

// Ties a configuration list to the object category it governs and to the marker kind that holds
// its results. The type selects how entries are read: as names of the objects themselves, or as
// groups whose members are meant.
struct AllowRule {
    int kind;
    const char* key;
    const char* category;
    RuleType type;
};

// The order counts for users: the name list and its marker are tried before the costlier group
// membership.
const AllowRule ALLOW_RULES[] = {
    {AutoSchema::USER_SCOPE, "auto.schema.allow.users", "Person", RuleType::NameList},
    {AutoSchema::USER_GROUP_SCOPE, "auto.schema.allow.groups", "Person", RuleType::GroupList},
    {AutoSchema::GROUP_SCOPE, "auto.schema.groups", "Group", RuleType::NameList},
};

using autozone::configured;

std::shared_ptr<const ValueList> listOf(const char* key) { return Props().getValueList(key, ""); }

using autozone::same;

// A reference by SID or GUID ("<SID=...>", "<GUID=...>", a 32-digit GUID),
// else a DN.
bool referenceMatches(ADObject& object, const ADNameForm& form, const std::string& dn)
{
    const std::string& text = form.name;
    if (startsWith(text, "<SID=")) {
        // For "<SID=S-1-5-18>" the bracket is at 13, so the 8 characters from position 5 are
        // taken: "S-1-5-18". Without a closing bracket the rest of the text is used.
        const std::size_t end = text.find('>');
        const std::string inner = text.substr(5, end == std::string::npos ? std::string::npos : end - 5);
        return SID(inner) == object.getSID();
    }
    if (startsWith(text, "<GUID="))
        return Guid(guidFromExtendedDN(text)) == object.getGuid();
    // A GUID form of another length is not parsed here and falls through to the DN comparison.
    if (form.type == ADNAME_GUID && text.size() == 32)
        return Guid(guidFromString(text)) == object.getGuid();
    return same(text, dn);
}

}  // namespace

// Objects that are neither users nor groups are always allowed. The others are allowed if no list
// for their category is configured, or if one configured list admits them. A SID the marker
// already lists is not put into admitted, which spares the caller a needless write.
bool AutoSchema::isObjectAllowed(ADObject& object, const CacheOps& cacheOps, std::vector<std::string>& admitted)
{
    const std::string category = object.getCategory();
    if (category != "Person" && category != "Group")
        return true;
    if (category == "Group" && !Props().getBool("agentrix.get.group.membership", true)) {
        VEXO_LOG(autozone::logger(), Logger::TRACE, "Disallow group object: %s", entryValue(object, "_dn").c_str());
        return false;
    }
    bool result = true;
    for (const AllowRule& rule : ALLOW_RULES) {
        if (category != rule.category)
            continue;
        const std::shared_ptr<const ValueList> list = listOf(rule.key);
        // An unconfigured list restricts nothing, so it must not turn the result to false.
        if (!configured(list))
            continue;
        bool matched = false;
        if (rule.type == RuleType::GroupList) {
            matched = isObjectInGroupList(object, list, cacheOps);
        } else {
            const autozone::MarkerAnswer marker = autozone::markerAnswer(rule.kind, object.getSID());
            if (marker == autozone::MarkerAnswer::Listed)
                return true;
            // A complete marker ends the decision without trying the group rule. That holds
            // because the user marker depends on both the user list and the group list.
            if (marker == autozone::MarkerAnswer::Outside)
                return false;
            // Reached when there is no usable marker, or when an incomplete one does not hold the
            // SID; only the list itself can settle it then.
            matched = isObjectInList(object, list);
        }
        if (matched) {
            admitted.push_back(object.getSID().toString());
            return true;
        }
        // A miss is not final while another rule may follow: a user absent from
        // "auto.schema.allow.users" can still come in through "auto.schema.allow.groups".
        result = false;
    }
    return result;
}

bool AutoSchema::isObjectAllowed(ADObject& object, const CacheOps& cacheOps)
{
    std::vector<std::string> admitted;
    const bool allowed = isObjectAllowed(object, cacheOps, admitted);
    // The decision is remembered only if the caller may write to the cache; otherwise it is worked
    // out again next time.
    if (allowed && (cacheOps & CACHE_OPS_WRITE) != 0 && !admitted.empty())
        addToScopeMarker(object.getCategory(), admitted);
    return allowed;
}

void AutoSchema::addToScopeMarker(const std::string& category, const std::vector<std::string>& sids)
{
    // Reading, merging and storing happen under one lock. Otherwise two threads could extend the
    // same old list, and the later store would lose the SIDs of the earlier one.
    Lock lock(scopeMarkerMutex());
    ADObject marker = getScopeMarkerForCategory(category, true);
    if (!marker)
        return;
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "Update AutoZone Scope Marker object for %s", category.c_str());
    // Has to be asked before the merge, which fills the list. An empty marker may be one just
    // made, so it is stored as a whole; one that already has SIDs is updated.
    const bool wasEmpty = !autozone::hasSids(marker);
    autozone::addSids(marker, sids);
    if (wasEmpty)
        autozone::storeObject(marker);
    else
        autozone::updateObject(marker);
}

// An entry can parse into several name forms, and one matching form of one entry is enough. A null
// list matches nothing.
bool AutoSchema::isObjectInList(ADObject& object, const std::shared_ptr<const ValueList>& names)
{
    const LoggerPtr logger = autozone::logger();
    const std::string dn = object["_dn"];
    const std::string objectDomain = dnToDomain(dn);
    const std::string sam = entryValue(object, "sAMAccountName");
    const std::string upn = entryValue(object, "_Upn");
    HelperAgent* agent = helperAgent();
    bool result = false;
    for (const std::string& name : names ? *names : ValueList()) {
        ADNames parsed(dynamic_cast<NameAgent*>(agent), name);
        std::string blocked;
        if (parsed.getErrorText(blocked)) {
            VEXO_LOG(logger, Logger::DEBUG, "Name '%s' is from NTLM domain being blocked, skipping.\n", name.c_str());
            // An entry from a blocked domain is passed over and cannot admit the object; the
            // following entries are still tried.
            continue;
        }
        for (const ADNameFormPtr& formPtr : parsed.forms) {
            const ADNameForm& form = *formPtr;
            switch (form.type) {
            case ADNAME_NTLM:
            case ADNAME_SAMDOM:
                result = same(form.domain, objectDomain) && same(form.name, sam);
                break;
            case ADNAME_UPN:
                VEXO_LOG(logger, Logger::DEBUG, "isObjectInList (UPN): domain=%s, name=%s, objname=%s",
                         form.domain.c_str(), form.name.c_str(), upn.c_str());
                result = toUpper(form.domain) == objectDomain &&
                         (toUpper(form.name) == toUpper(upn) || toUpper(form.name) == toUpper(sam + "@" + objectDomain));
                break;
            case ADNAME_ALTUPN:
                // An alternate suffix names no domain of the object: only the
                // object's own principal name can match it.
                VEXO_LOG(logger, Logger::DEBUG, "isObjectInList (UPN): domain=%s, name=%s, objname=%s",
                         form.domain.c_str(), form.name.c_str(), upn.c_str());
                result = !upn.empty() && toUpper(form.name) == toUpper(upn);
                break;
            case ADNAME_CANONICAL: {
                if (agent == nullptr)
                    break;
                autozone::AllowScope allow;
                const std::string category = object.getCategory();
                // A canonical name cannot be compared with the object directly; it is first
                // resolved to a DN through the binding of the domain it names. No binding or no
                // result means no match.
                ADCacheBinding* binding = agent->getBinding(form.domain);
                const std::string found =
                    binding != nullptr ? dnFromCanonical(form.name, *binding, attrListForCategory(category), category)
                                       : std::string();
                if (found.empty()) {
                    VEXO_LOG(logger, Logger::INFO,
                             "Failed to convert canonical name '%s' to DN. Please make sure the canonical name is "
                             "valid.",
                             form.name.c_str());
                } else {
                    result = same(found, dn);
                }
                break;
            }
            case ADNAME_FQDN:
            case ADNAME_GUID:
            case ADNAME_SID:
                result = referenceMatches(object, form, dn);
                break;
            case ADNAME_SAM:
                VEXO_LOG(logger, Logger::DEBUG, "isObjectInList(SAM): domain=%s, name=%s, objname=%s",
                         objectDomain.c_str(), form.name.c_str(), sam.c_str());
                // The entry gives no domain, so "jdoe" matches that account name whichever domain
                // the object is in.
                result = same(form.name, sam);
                break;
            default:
                break;
            }
            // The breaks above leave only the switch. Since a match ends both loops, result is
            // still false when each form starts, and a case that does not set it counts as no
            // match.
            if (result)
                break;
        }
        if (result)
            break;
    }
    VEXO_LOG(logger, Logger::DEBUG, "isObjectInList: %s returns %s", dn.c_str(), result ? "true" : "false");
    return result;
}

// Works in two steps: the configured names are turned into group SIDs once and kept in the marker,
// then the user's SID is looked for among the expanded members of each group.
bool AutoSchema::isObjectInGroupList(ADObject& user, const std::shared_ptr<const ValueList>& groups,
                                     const CacheOps& cacheOps)
{
    const LoggerPtr logger = autozone::logger();
    std::vector<std::string> groupSids;
    {
        // Held while the marker is filled, so that threads arriving together do not each resolve
        // the whole list.
        Lock lock(scopeMarkerMutex());
        ADObject marker = getScopeMarker(USER_GROUP_SCOPE, true);
        if (!autozone::isPopulated(marker)) {
            std::vector<std::string> found;
            for (const std::string& name : groups ? *groups : ValueList()) {
                ADObject group = findUserGroupObject(name, "Group", false, cacheOps | PRESERVE);
                if (autozone::isMissing(group))
                    VEXO_LOG(logger, Logger::INFO, "Unable to find group with name '%s'.", name.c_str());
                else
                    found.push_back(group.getSID().toString());
            }
            autozone::addSids(marker, found);
            // Says that all names were gone through, so later calls skip the lookups for as long
            // as this marker is current.
            marker["_searchSidListPopulated"] = true;
            VEXO_LOG(logger, Logger::DEBUG, "Update AutoZone Scope Marker object for group's user");
            autozone::storeObject(marker);
        }
        // Copied out so that the lock can be released before the members are expanded, which may
        // need the directory.
        groupSids = autozone::sidList(marker);
    }
    HelperAgent* agent = helperAgent();
    const std::string userSid = user.getSID().toString();
    for (const std::string& sidText : groupSids) {
        const SID sid(sidText);
        ADObject group = autozone::cachedBySid(sid);
        if (autozone::isMissing(group)) {
            VEXO_LOG(logger, Logger::DEBUG, "Group(sid=%s) not found in cache, search again in AD....",
                     sidText.c_str());
            group = agent != nullptr ? agent->find(sid, GroupObjectHelper::attrList(), cacheOps) : autozone::none();
            // The SID may by now belong to nothing or to something other than a group; such an
            // entry is skipped and the remaining groups still count.
            if (autozone::isMissing(group) || group.getCategory() != "Group") {
                VEXO_LOG(logger, Logger::INFO,
                         "Unable to find group with sid '%s' in AD. All users in this group are not included in the "
                         "AutoZone.",
                         sidText.c_str());
                continue;
            }
        }
        const std::string groupDn = entryValue(group, "_dn");
        // The security flag is the top bit of "groupType", so security groups read as negative
        // signed numbers: a global security group is -2147483646, a global distribution group 2. A
        // missing type is treated like a distribution group.
        if (!group.attributeExists("groupType", true) || group["groupType"].toInt() >= 0) {
            VEXO_LOG(logger, Logger::INFO, "Group '%s' was skipped because this is a distribution group",
                     groupDn.c_str());
            continue;
        }
        VEXO_LOG(logger, Logger::TRACE, "Found group %s (sid:%s) ....", groupDn.c_str(), sidText.c_str());
        if (!group.attributeExists("_ExpandedADMembers", true)) {
            VEXO_LOG(logger, Logger::DEBUG, "Expand all AD users in the group %s (sid:%s) ....", groupDn.c_str(),
                     sidText.c_str());
            // The collected set is not used here; the members are read from the group's
            // "_ExpandedADMembers" below.
            std::set<std::string> scratch;
            getUsersInGroup(group, cacheOps, scratch, false, 0);
        } else {
            VEXO_LOG(logger, Logger::TRACE, "Using group member info from cache %s (sid:%s) ....", groupDn.c_str(),
                     sidText.c_str());
            if (AutoZoneHelpers* helpers = autozone::helpers())
                helpers->checkMembershipRefresh(group, cacheOps);
        }
        // Asked again because the expansion may have left no member list; the group then admits
        // nobody and the next one is tried.
        if (group.attributeExists("_ExpandedADMembers", true)) {
            const ADValues& members = group["_ExpandedADMembers"].m_values;
            if (std::find(members.begin(), members.end(), userSid) != members.end()) {
                VEXO_LOG(logger, Logger::DEBUG, "AD User %s(sid:%s) is allowed in AutoZone.",
                         entryValue(user, "sAMAccountName").c_str(), userSid.c_str());
                return true;
            }
        }
    }
    return false;
}

// Returns the allowed objects among the SIDs. Disallowed or unknown ones are simply left out, so
// the result can be shorter than sids and need not follow its order.
ADObjectList AutoSchema::getExtensionObjects(const std::vector<std::string>& sids, ADCacheBinding* binding,
                                             CacheOps& cacheOps, int type)
{
    const LoggerPtr logger = autozone::logger();
    VEXO_LOG(logger, Logger::DEBUG, "getExtensionObjects - cacheOps:%x extType:%d", static_cast<unsigned>(cacheOps),
             type);
    const std::string categoryWord = type == 4 ? "Group" : "Person";
    std::string filter = type == 4 ? "(&(objectCategory=Group)" : "(&(objectCategory=User)";
    filter.reserve(filter.size() + 200 * sids.size() + 4);
    std::string closing = ")";
    // Several SIDs need an inner "or": two give
    // "(&(objectCategory=Group)(|(objectSid=...)(objectSid=...)))", while one gives
    // "(&(objectCategory=Group)(objectSid=...))". The closing text has to match the opening chosen
    // here.
    if (sids.size() > 1) {
        filter += "(|";
        closing = "))";
    }
    AutoZoneHelpers* helper = autozone::helpers();
    std::vector<std::string> admitted;
    ADObjectList cachedResults;
    int counted = 0;
    for (const std::string& text : sids) {
        const bool extended = startsWith(text, "<") && text.find(';') != std::string::npos;
        SID sid;
        if (extended)
            sid.fromDN(text);
        else
            sid = SID(text);
        // Only plain SIDs are tried in the cache; those in extended DN form go straight into the
        // search.
        if (!extended) {
            ADObject cached = autozone::cachedBySid(sid);
            if (!isEmptyObject(cached)) {
                const std::string dn = entryValue(cached, "_dn");
                if (!isObjectAllowed(cached, cacheOps, admitted)) {
                    VEXO_LOG(logger, Logger::DEBUG, "object %s not allowed, clear required attributes.", dn.c_str());
                    helper->removeInheritableAttrs(cached);
                    // Skipping the filter term as well keeps a disallowed object from being
                    // fetched from the directory again.
                    continue;
                }
                VEXO_LOG(logger, Logger::TRACE, "object %s allowed, use cached object.", dn.c_str());
                // An allowed object lacking required attributes falls through to the filter and is
                // fetched like one that was never cached.
                if (helper->hasRequiredAttrs(cached)) {
                    cachedResults->push_back(cached);
                    continue;
                }
                VEXO_LOG(logger, Logger::DEBUG,
                         "object %s is allowed, but does not have required attributes, assume this is a cache miss "
                         "... ",
                         dn.c_str());
            }
        }
        // A text that gave no SID adds no term and is not counted.
        if (!sid.isNull()) {
            filter += "(objectSid=" + sid.toEscapedString() + ")";
            ++counted;
        }
    }
    filter += closing;
    ADObjectList results;
    // Without a single SID term the filter would select by category alone and ask for every user
    // or group, so the count guards the search.
    if (counted > 0 && binding != nullptr) {
        VEXO_LOG(logger, Logger::DEBUG, "Search for list of SIDs without extending objects first .....");
        results = binding->search(filter, getSearchBase(*binding), GroupObjectHelper::userOrGroupAttrList(),
                                  SCOPE_SUBTREE, 0, cacheOps | PRESERVE, false, false);
        if (!results)
            results = ADObjectList();
        for (auto it = results->begin(); it != results->end();) {
            ADObject object = *it;
            const std::string sidText = object.getSID().toString();
            // Search results go through the same decision as cached objects, since the filter
            // knows nothing of the allow lists.
            if (!isObjectAllowed(object, cacheOps, admitted)) {
                VEXO_LOG(logger, Logger::DEBUG, "SIDs %s disallowed in AutoZone.", sidText.c_str());
                it = results->erase(it);
                continue;
            }
            VEXO_LOG(logger, Logger::DEBUG, "SIDs %s allowed in AutoZone, extending the object now.",
                     sidText.c_str());
            // Extensions already applied are kept unless the helper finds the object expired;
            // without a helper, age is not considered.
            const bool applied = object.attributeExists("_ExtensionsApplied", true) &&
                                 object["_ExtensionsApplied"].toInt() != 0 &&
                                 (helper == nullptr || !helper->expired(object, cacheOps));
            if (!applied && helper != nullptr) {
                autozone::AllowScope allow;
                ADObject previous = autozone::none();
                helper->prepare(object, previous, cacheOps);
                // The object is extended for the caller in any case, but goes back into the cache
                // only if writing is permitted.
                if ((cacheOps & CACHE_OPS_WRITE) != 0) {
                    helper->clearIndexes(object);
                    object.setIndexed(false);
                    autozone::storeObject(object);
                }
            }
            ++it;
        }
    }
    // The SIDs admitted in both loops are merged in one go, taking the lock and writing the marker
    // once. An object decided twice, from the cache and again from the search, does no harm
    // because the merge drops duplicates.
    if ((cacheOps & CACHE_OPS_WRITE) != 0 && !admitted.empty())
        addToScopeMarker(categoryWord, admitted);
    results->insert(results->begin(), cachedResults->begin(), cachedResults->end());
    return results;
}

// Expands the group's members again if it is one of the allowed groups. The return value tells
// whether the group is listed, not whether the expansion succeeded.
bool AutoSchema::checkAllowGroupRefresh(ADObject& group)
{
    // If no marker is current, a new one with an empty list comes back and the group counts as not
    // listed. This function does not store that marker.
    ADObject marker = getScopeMarker(USER_GROUP_SCOPE, true);
    if (!autozone::hasSid(marker, group.getSID().toString()))
        return false;
    std::set<std::string> scratch;
    getUsersInGroup(group, 7, scratch, false, 0);
    return true;
}

// Restricts only for MatchAllowGroups; other kinds let the object through.
bool AutoSchema::isMatchFilter(ADObject& object, MatchFilter kind)
{
    if (kind != MatchAllowGroups)
        return true;
    const std::shared_ptr<const ValueList> allowGroups = listOf("auto.schema.allow.groups");
    // With none of the three lists configured the zone is open and everything matches. If only one
    // of the other lists is set, nothing matches, because no group is named as allowed.
    if (!configured(listOf("auto.schema.allow.users")) && !configured(allowGroups) &&
        !configured(listOf("auto.schema.groups")))
        return true;
    // The object itself is compared with the entries, as a group named in the list; its membership
    // in those groups plays no part.
    return configured(allowGroups) && isObjectInList(object, allowGroups);
}

}  // namespace vexo
