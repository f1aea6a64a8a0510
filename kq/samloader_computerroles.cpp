// Computer roles: the scopes of the zone tree's stores that apply to hosts
// of one directory group, the search marker that records the host's
// computer-role groups between loads, and the administration entry points.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "cache/random_guid.h"
#include "kq/samloader.h"
#include "kq/samloader_log.h"
#include "kq/samloader_marker.h"
#include "kq/samparser.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_group_validation.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/dn.h"
#include "wire/sid.h"

namespace vexo::sam {

namespace {

const char* const kScopeFilter = "(objectClass=msDS-AzScope)";

// Returns a reference, so callers need no null check of their own; a missing agent surfaces as an
// exception.
ADAgent& requireAgent()
{
    ADAgent* agent = ADAgent::instance(false, false);
    if (agent == nullptr)
        throw BadDataException(__FILE__, __LINE__, "unable to find agent", 0);
    return *agent;
}

bool foundObject(ADObject& object)
{
    return !isEmptyObject(object) && !object.attributeExists("_negativeResponse", true);
}

// A missing attribute gives an empty list, which lets callers loop over or compare the result
// without testing first. The values are copied, so later changes to the object do not affect them.
std::vector<std::string> valuesOf(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, true))
        return {};
    const ADValues& values = object[name].m_values;
    return std::vector<std::string>(values.begin(), values.end());
}

// The marker's lists are written in sorted order because computerRolesRequireUpdate feeds them to
// std::set_difference, which needs sorted ranges. The vector is taken by value so that sorting
// leaves the caller's copy alone.
void setSortedList(ADObject& object, const char* name, std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    object[name] = ADValues(values.begin(), values.end());
}

std::string groupTextOf(ADObject& scope)
{
    std::string group, customAttr;
    ParseComputerRoleData(firstValueOrEmpty(scope, "msDS-AzApplicationData"), group, customAttr);
    return group;
}

}  // namespace

const LoggerPtr& markerLogger()
{
    static const LoggerPtr logger = getLogger("sam.loader.marker");
    return logger;
}

// Takes the GUID already known for the marker key, so that a new marker replaces the one
// computerRolesRequireUpdate looks up by the same key; a random GUID serves only when none is
// known. The object is only built here, and its group lists are filled by loadComputerRolesScope.
ADObject initMarkerObject()
{
    ADObject marker;
    Guid guid = MarkerObjectHelper::instance().getMarkerGuid(kComputerRoleMarkerKey, true);
    if (guid.isNull())
        guid = randomGuid();
    marker.setGuid(guid);
    marker["_dn"] = std::string("CN=") + "SearchMark" + "," + "CN=VORANTIS MARKER" + ",localhost";
    marker["_server"] = "localhost";
    marker["objectCategory"] = std::string("CN=") + "SearchMark" + "," + "CN=Schema,CN=Configuration" + ",localhost";
    marker["_objectCategory"] = "SearchMark";
    marker["_AttrHash"] = static_cast<int64_t>(attrListId(GroupObjectHelper::userOrGroupAttrList()));
    marker["_vexoldapFilter"] = kComputerRoleMarkerKey;
    return marker;
}

std::string joinStrings(const std::vector<std::string>& items, const std::string& separator)
{
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            joined += separator;
        joined += items[i];
    }
    return joined;
}

// The result is always 0, 1 or 2. With 0 the host's membership is tested for each scope
// separately; with 1 the host's groups are fetched once and scopes are matched by name; with 2 the
// search filter is also narrowed to those groups. An unset property and values above 2 give 2.
int computerRoleAlgorithm()
{
    const std::string text = Props().get("agentrix.kq.load.computerrole.algorithm", "");
    if (text.empty())
        return 2;
    const unsigned long value = stringToULong(text.c_str());
    return value > 2 ? 2 : static_cast<int>(value);
}

std::string computerRoleScopeFilter(ADObject& computer, CacheOps cacheOps, int algorithm,
                                    std::map<std::string, std::string>& names)
{
    if (algorithm == 0)
        return kScopeFilter;
    CacheOps ops = cacheOps;
    // Has to run before _groupSidList is read below. It works on a copy of the flags, so the group
    // lookups keep the caller's value.
    fetchGroups(computer, ops);
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        throw BadDataException(__FILE__, __LINE__, "unable to find agent", 0);
    std::string groupPart;
    int count = 0;
    for (const std::string& sidText : valuesOf(computer, "_groupSidList")) {
        ADObject group = agent->find(SID(sidText), GroupObjectHelper::attrList(), cacheOps);
        // A SID that resolves to no object has no name to compare, so it gets no entry in names
        // and no part in the filter.
        if (!foundObject(group))
            continue;
        const std::string name =
            firstValueOrEmpty(group, "sAMAccountName") + "@" + dnToDomain(firstValueOrEmpty(group, "_dn"));
        groupPart += "(msDS-AzApplicationData=group=" + escapeFilterValue(name) + ")";
        ++count;
        names[toLower(name)] = sidText;
    }
    // Algorithm 1 needs the names but not the narrower filter. With no usable group the plain
    // filter is returned too; names is then empty, so the caller reads the scopes and accepts none
    // of them.
    if (algorithm == 1 || groupPart.empty())
        return kScopeFilter;
    // Two or more groups need an OR around their terms, while a single term stands directly inside
    // the AND.
    return std::string("(&") + kScopeFilter + (count > 1 ? "(|" + groupPart + ")" : groupPart) + ")";
}

// Matches the scopes of each store against the host's groups, puts the accepted ones into
// entry.scopes and records the groups concerned in the marker. The stores must have been opened,
// since their DN is read here. The result counts scopes that name a group, whether or not the host
// belongs to it. Outside a hierarchical zone it returns 0 and leaves the marker untouched.
int SamLoader::loadComputerRolesScope(std::list<StoreEntry>& stores, ADObject& marker, ADObject& computer,
                                      const int64_t* localTime, bool reloadFromDirectory, CacheOps& cacheOps)
{
    if (!ZoneHierarchy::instance().hierarchical.load())
        return 0;
    if (!marker || isEmptyObject(marker))
        marker = initMarkerObject();
    // Both lists are emptied before the search, so an exception further down does not leave groups
    // of an earlier load in the marker.
    marker["_groupSidList"] = ADValues();
    marker["_computerGroupsSidList"] = ADValues();

    const int algorithm = computerRoleAlgorithm();
    std::map<std::string, std::string> names;
    const std::string filter = computerRoleScopeFilter(computer, cacheOps, algorithm, names);
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Search Computer Roles using algorithm %d, with search filter(len=%d): %s",
             algorithm, static_cast<int>(filter.size()), filter.c_str());

    std::vector<std::string> roleGroups;
    int examined = 0;
    for (StoreEntry& entry : stores) {
        const std::string storeDN = firstValueOrEmpty(entry.store, "_dn");
        ADCacheBinding* binding = GetDomainBinding(dnToDomain(storeDN));
        // Here localTime may be null and then counts as 0, so a store with any known assignment
        // time is read from the directory.
        const CacheOps ops =
            DecideCacheops(entry.store, {"_asgTime"}, localTime != nullptr ? *localTime : 0, reloadFromDirectory);
        SectionWalk walk(binding, storeDN, getScopeAttrs(), ops, filter);
        ADObject scope;
        while (walk.next(scope)) {
            const std::string group = groupTextOf(scope);
            if (group.empty())
                continue;
            ++examined;
            bool member = false;
            if (algorithm == 0) {
                // A membership test that fails counts as "not a member", so one unreadable group
                // costs the host that role but not the rest of the load.
                try {
                    CacheOps testOps = cacheOps;
                    member = validateUserGroup(computer, {group}, 1, testOps);
                } catch (const std::exception&) {
                    member = false;
                }
            } else {
                member = names.count(toLower(group)) != 0;
            }
            if (!member)
                continue;
            const std::string role = scope["msDS-AzScopeName"];
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Machine is member of group(%s), adding computer role(%s, dn=%s)",
                     group.c_str(), role.c_str(), firstValueOrEmpty(scope, "_dn").c_str());
            // emplace keeps an existing entry, so if one store holds two accepted scopes of the
            // same name, the group of the first one stays.
            entry.scopes.emplace(role, group);

            // Algorithm 0 has left names empty, so the group must be looked up to learn its SID.
            // If that yields nothing, the role still applies but its group is missing from the
            // marker.
            std::string sidText;
            if (algorithm == 0) {
                ADObject found = GroupObjectHelper::findGroupByName(group, kOpsDefault);
                if (foundObject(found))
                    sidText = found.getSID().toString();
            } else {
                sidText = names[toLower(group)];
            }
            if (!sidText.empty()) {
                roleGroups.push_back(sidText);
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "Adding group(name=%s, sid=%s) into computer role search marker.",
                         group.c_str(), sidText.c_str());
            }
        }
    }
    // The first list holds the groups that gave the host a role, the second all groups of the
    // host. computerRolesRequireUpdate needs both to tell a lost role group from a newly joined
    // group.
    setSortedList(marker, "_groupSidList", roleGroups);
    setSortedList(marker, "_computerGroupsSidList", valuesOf(computer, "_groupSidList"));
    return examined;
}

// Compares the host's present groups with those in the cached marker and stops at the first kind
// of change found: a role group lost, a group joined, or a role group refreshed from the
// directory. marker is an output and afterwards holds either the cached object or a new one.
// Without a cache or a cached marker the answer is true, as there is nothing to compare with.
bool SamLoader::computerRolesRequireUpdate(ADObject& computer, ADObject& marker, CacheOps cacheOps)
{
    ADAgent& agent = requireAgent();
    const Guid guid = MarkerObjectHelper::instance().getMarkerGuid(kComputerRoleMarkerKey, true);
    VexoCache* cache = agent.agentDCCache();
    marker = cache != nullptr ? cache->fetch(guid) : ADObject(static_cast<ADObjectImpl*>(nullptr));
    if (isEmptyObject(marker)) {
        marker = initMarkerObject();
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "%s", "Computer roles search marker object not in cache.");
        return true;
    }
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "%s", "Found search marker in cache for groups of computer role.");
    const std::vector<std::string> oldHostGroups = valuesOf(marker, "_computerGroupsSidList");
    const std::vector<std::string> oldRoleGroups = valuesOf(marker, "_groupSidList");

    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Refreshing group membership from AD for computer %s.",
             firstValueOrEmpty(computer, "_dn").c_str());
    CacheOps ops = cacheOps | 0x800;
    fetchGroups(computer, ops);
    std::vector<std::string> current = valuesOf(computer, "_groupSidList");
    // The marker's lists were sorted when written; the fresh list must be sorted too before either
    // set_difference.
    std::sort(current.begin(), current.end());

    bool answer = false;
    std::vector<std::string> missing;
    // Suppose the marker has role groups {A} and host groups {A, B}. If the host is now in {B}, A
    // is missing and the answer is true. If it is in {A, C}, nothing is missing but C is new,
    // again true. If it is in {A}, the loss of B changes nothing, because B gave no role.
    std::set_difference(oldRoleGroups.begin(), oldRoleGroups.end(), current.begin(), current.end(),
                        std::back_inserter(missing));
    if (!missing.empty()) {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "Computer is no longer member of computer role groups: %s.",
                 joinStrings(missing, ",").c_str());
        answer = true;
    }
    if (!answer) {
        // Any new group counts, even one no scope names, because the marker does not record which
        // groups the scopes refer to.
        std::vector<std::string> added;
        std::set_difference(current.begin(), current.end(), oldHostGroups.begin(), oldHostGroups.end(),
                            std::back_inserter(added));
        answer = !added.empty();
    }
    if (!answer) {
        for (const std::string& sidText : oldRoleGroups) {
            // Membership is unchanged at this point, but a role group itself may have been
            // altered, for instance renamed, which would break the match by name. The loop does
            // not stop at the first hit, so each role group is looked up with the refresh flags.
            ADObject group = agent.find(SID(sidText), GroupObjectHelper::userOrGroupAttrList(), kOpsRefresh);
            if (foundObject(group) && group.attributeExists("_ObjRefreshedFromAD", true) &&
                group["_ObjRefreshedFromAD"].toBool()) {
                VEXO_LOG(loaderLogger(), Logger::DEBUG, "group %s in cache is newer in AD.",
                         firstValueOrEmpty(group, "_dn").c_str());
                answer = true;
            }
        }
    }
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Force reload kqsam from AD : %d", answer ? 1 : 0);
    return answer;
}

// Searches in two steps, first the zone's store and then the role below it. The outcomes differ: a
// zone without a store throws NotFoundException, while a missing role returns the empty handle,
// which the caller has to test. When several roles match, the first is used and the rest are only
// logged.
ADObject SearchComputerRole(ADBind& binding, const std::string& zoneDN, const std::string& roleName)
{
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Searching for Ostravin Store in zone %s", zoneDN.c_str());
    ADObjectList stores = binding.search("(msDS-AzApplicationName=SystemAuthorization)", "CN=Authorization," + zoneDN,
                                         getApplicationAttrs(), 1, 0, false, false);
    if (!stores || stores->empty()) {
        char message[512];
        std::snprintf(message, sizeof message, "store not found for zone %s", zoneDN.c_str());
        throw NotFoundException(__FILE__, __LINE__, message, 0);
    }
    const std::string storeDN = firstValueOrEmpty(stores->front(), "_dn");
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Searching for computer role %s in zone ....", roleName.c_str());
    // The displayName prefix limits the match to computer roles, so another scope with the same
    // name is not returned. The role name is escaped because characters such as "*" or "(" would
    // otherwise change the filter.
    const std::string filter = "(&(objectClass=msDS-AzScope)(displayName=$VexoAccessZone*)(msDS-AzScopeName=" +
                               escapeFilterValue(roleName) + "))";
    ADObjectList roles = binding.search(filter, storeDN, getScopeAttrs(), 1, 0, false, false);
    if (!roles || roles->empty())
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    if (roles->size() > 1)
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "multiple computer role objects with name %s found.",
                 roleName.c_str());
    return roles->front();
}

// The role has no member list of its own here; the principal is added to the directory group named
// in the role's data as "name@domain". A role without a group, a text without "@" or a group that
// is not found ends the call without an exception, so returning normally does not prove that
// anything was written. The principal must have its _dn set.
void AddPrincipalToComputerRole(ADBind& binding, ADObject& role, ADObject& principal)
{
    const std::string group = groupTextOf(role);
    if (group.empty()) {
        VEXO_LOG(loaderLogger(), Logger::INFO, "No group associated with computer role %s, ignoring.",
                 firstValueOrEmpty(role, "_dn").c_str());
        return;
    }
    const size_t at = group.find('@');
    if (at == std::string::npos)
        return;
    const std::string name = group.substr(0, at);
    const std::string domain = group.substr(at + 1);

    // Owns the second binding for the rest of the function, because use may point into it until
    // the update is done.
    std::unique_ptr<ADBinding> other;
    ADBind* use = &binding;
    // The group can live in another domain than the given binding. A binding for that domain is
    // derived from the existing one, which works only if it really is an ADBinding; other kinds of
    // ADBind cause the exception.
    if (binding.getDomain() != domain) {
        ADBinding* directory = dynamic_cast<ADBinding*>(&binding);
        if (directory == nullptr)
            throw BadDataException(__FILE__, __LINE__,
                                   "AD Binding not available to add principal to computer role in AD. ", -1);
        other = std::make_unique<ADBinding>(domain, *directory);
        use = other.get();
    }
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Searching for group %s@%s associated with computer role %s", name.c_str(),
             domain.c_str(), firstValueOrEmpty(role, "_dn").c_str());
    const std::string filter =
        std::string("(&(objectCategory=") + "Group" + ")(samAccountName=" + escapeDNForFilter(name) + "))";
    ADObjectList groups = use->search(filter, "", GroupObjectHelper::attrList(), 2, 0, false, false);
    if (!groups || groups->empty())
        return;
    if (groups->size() > 1)
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "multiple group objects with name %s found.", name.c_str());
    ADObject target = groups->front();
    const std::string principalDN = principal["_dn"];
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Found group %s, adding principal %s as its member.",
             firstValueOrEmpty(target, "_dn").c_str(), principalDN.c_str());
    target["member"] = principalDN;
    use->update(target, 0);
}

}  // namespace vexo::sam
