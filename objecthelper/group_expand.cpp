// The group member walk: reads a group's "member" values, takes fresh
// members from the cache, fetches the others in batches (same domain with
// their zone extensions, other domains and foreign forests through their
// own bindings), adds them through addMembersToGroup and writes the lists
// complete or, when a nested group was left unexpanded, partial.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_cache_ops.h"
#include "objecthelper/group_expansion_stack.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/group_walk_internal.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/zonehier.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using objecthelper_detail::DIRECTORY_ONLY;
using objecthelper_detail::SUBTREE;
using objecthelper_detail::WRITE;

// Makes expand rebuild without first asking whether nested groups have changed.
constexpr CacheOps FORCE = 0x8;
// Added to member searches that are to bring more than the directory's own attributes;
// fetchGroupMembers leaves it out when DIRECTORY_ONLY is set.
constexpr CacheOps MEMBER_SEARCH = 0x80;
// Only a guess at the filter text per key, used to reserve memory; longer keys still fit.
constexpr std::size_t KEY_RESERVE = 100;
constexpr int USER_EXTENSION = 1;
constexpr int GROUP_EXTENSION = 4;

const char* const WALK = "_fetchGrpUsers";

using DomainValues = std::map<std::string, std::vector<std::string>>;

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A value without domain components (a bare GUID) is taken to be of the
// group's own domain rather than failing the walk.
std::string domainOf(const std::string& value, const std::string& fallback)
{
    // Lower case matters because the result is compared with the group's domain, which
    // _fetchGrpUsers has lowered too.
    return hasDomainComponent(value) ? toLower(dnToDomain(value)) : fallback;
}

// True only with a started agent whose cache binding exists and is healthy. fetchGroupUsers asks
// this first, so that a lost connection leaves the existing lists alone.
bool agentConnected()
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr || !agent->agentStarted())
        return false;
    ADCacheBinding* binding = agent->agentCacheBinding();
    return binding != nullptr && binding->isHealthy();
}

// One expansion's state shared by its steps.
struct Walk {
    // The reference members belong to the caller of _fetchGrpUsers, so a Walk must not outlive
    // that call.
    ADObject& group;
    // Shared with the walks of nested groups and only ever added to; the first entry is the group
    // the expansion began with.
    DoneGroups& doneGroups;
    const CacheOps& cacheOps;
    HelperAgent& agent;
    // May be null, in which case each member is fetched and nothing is stored.
    VexoCache* cache;
    std::string dn;
    std::string groupDomain;
    ADCacheBinding* binding;
    bool directoryOnly;
    // With directory members only, "_Members" keeps its values: the names
    // the walk collects go to a list that is dropped. Chosen once the group
    // is expanded from its image.
    ADAttribute* membersAttr = nullptr;
    // membersAttr may point at this member, so a copied Walk would go on filling the list of the
    // original. The steps therefore take the Walk by reference.
    ADAttribute scratch{"_Members"};
    // Goes from false to true and not back; one skipped nested group is enough.
    bool incomplete = false;

    // Takes null and empty lists. membersAttr must have been set before the first call with
    // members.
    void add(const ADObjectList& members)
    {
        if (members && !members->empty() && addMembersToGroup(group, members, doneGroups, *membersAttr, cacheOps))
            incomplete = true;
    }
    // Called after the lists have been emptied, so the cache learns that the group has no members.
    // With directory members only, the last argument is false, as it is for a partial group.
    void noMembersExit()
    {
        if ((cacheOps & WRITE) != 0 && cache != nullptr)
            GroupObjectHelper::updateGroupMembersAttr(group, *cache, !directoryOnly);
    }
};

// Fresh cached members to fresh, the rest to queued; values of members the
// cache knows as deleted leave "member".
void classifyMembers(Walk& walk, std::vector<std::string>& queued, ADObjectList& fresh)
{
    // Each value of "member" ends in one of three ways: taken from the cache, queued for a fetch,
    // or left out. Blocked and already expanded members are left out of the walk but stay in
    // "member"; only members known to be deleted are removed from it.
    const LoggerPtr logger = groupWalkLogger();
    const bool ignoreBlocked = Props().getBool(PN::AGENTRIX_GROUP_IGNORE_BLOCKED_DOMAIN_MEMBERS, false);
    ADObjectHelper& dispatcher = ADObjectHelper::instance();
    const ADValues values = walk.group["member"].m_values;
    ADValues kept;
    bool removed = false;
    for (const std::string& value : values) {
        const std::string mdn = stripExtendedDN(value);
        if (ignoreBlocked && NetworkState::isDomainBlocked(domainOf(mdn, walk.groupDomain))) {
            GROUP_LOG(logger, WALK, Logger::DEBUG, "ignore group member from blocked domain: %s", mdn.c_str());
            kept.push_back(value);
            continue;
        }
        // The group's "_SubGroups" has just been emptied, so it cannot yet be told whether another
        // member will bring this one's users in. The group is therefore marked incomplete.
        if (contains(walk.doneGroups, mdn)) {
            GROUP_LOG(logger, WALK, Logger::DEBUG, "group %s skipping donegroup %s ", walk.dn.c_str(), mdn.c_str());
            walk.incomplete = true;
            kept.push_back(value);
            continue;
        }
        // A value of 32 characters is read as a bare GUID in hexadecimal, two digits for each of
        // its 16 bytes; anything else must carry the GUID inside an extended DN.
        const Guid guid(value.size() == 32 ? guidFromString(value) : guidFromExtendedDN(value));
        ADObject cached = walk.cache != nullptr ? walk.cache->fetch(guid) : ADObject(static_cast<ADObjectImpl*>(nullptr));
        if (!isEmptyObject(cached)) {
            const std::string cachedDN = entryValue(cached, "_dn");
            // The GUID survives a move, so the cache can still hold the object under its earlier
            // DN. A copy with "OU=Old" for a member now listed with "OU=New" is fetched again.
            if (cachedDN != mdn) {
                GROUP_LOG(logger, WALK, Logger::DEBUG, "Member(dn=%s) moved, new dn(%s)", cachedDN.c_str(),
                          mdn.c_str());
                queued.push_back(value);
            } else if (!dispatcher.expired(cached, walk.cacheOps) &&
                       !dispatcher.expiredMembers(cached, walk.cacheOps, walk.directoryOnly ? 1 : 0)) {
                fresh->push_back(cached);
            } else {
                queued.push_back(value);
            }
            kept.push_back(value);
            continue;
        }
        // A second lookup by DN finds the negative entries. An ordinary object found only this way
        // is not used, since its GUID did not match, and the value is queued.
        ADObject byDN = walk.cache != nullptr ? walk.cache->fetch(dispatcher.indexOf(mdn))
                                              : ADObject(static_cast<ADObjectImpl*>(nullptr));
        if (!isEmptyObject(byDN) && byDN.attributeExists("_negativeResponse", true)) {
            GROUP_LOG(logger, WALK, Logger::DEBUG, "Remove dn(%s) from members attribute, as member was deleted in AD.",
                      mdn.c_str());
            removed = true;
            continue;
        }
        queued.push_back(value);
        kept.push_back(value);
    }
    // The attribute is rewritten only if a value was dropped.
    if (removed)
        walk.group["member"] = kept;
}

// Fetches members of the group's own domain. For a full walk it first looks for zone extensions,
// adds the users and groups that have them, and then searches the same values again for groups
// alone. With directory members only, a single search brings users and groups.
void fetchSameDomain(Walk& walk, const std::vector<std::string>& sameDomain)
{
    const LoggerPtr logger = groupWalkLogger();
    try {
        const std::vector<std::string> searchList = sameDomain;
        std::vector<std::string> extDNs;
        ADObjectList extObjects;
        bool groupsOnly = false;
        if (walk.directoryOnly) {
            GROUP_LOG(logger, WALK, Logger::DEBUG,
                      "Just search AD member no extension needed, so skip searching for extension objects here... ");
        } else {
            GROUP_LOG(logger, WALK, Logger::DEBUG, "search members' extension objects");
            // Extensions kept in objects of their own give DNs that still have to be fetched;
            // extensions held on the member itself give finished objects, added without another
            // read.
            searchMembersExtObj(walk.binding, searchList, extDNs, extObjects, walk.cacheOps);
            groupsOnly = true;
        }
        if (!extDNs.empty())
            walk.add(fetchGroupMembers(walk.binding, extDNs, walk.cacheOps, false, false));
        if (!extObjects->empty())
            walk.add(extObjects);
        // This searches all values, including groups already added above. Such a group is by now
        // in both doneGroups and "_SubGroups", so addMembersToGroup passes over it without
        // reporting a skip.
        if (!searchList.empty())
            walk.add(fetchGroupMembers(walk.binding, searchList, walk.cacheOps, groupsOnly, false));
    } catch (const VEXOException&) {
        GROUP_LOG(logger, WALK, Logger::DEBUG, "Pre-fetching extension objects failed, giving up.");
        // Passed on so that the walk ends and fetchGroupUsers restores the old lists, instead of
        // storing lists that lack this batch.
        throw;
    }
}

// The other domains' zone extensions are read ahead, so the member objects
// fetched next are extended from the cache.
void prefetchExtensions(Walk& walk, const std::vector<std::string>& values, const char* label)
{
    // The results are not used here; the reads matter for what they leave in the cache. A failure
    // is therefore only logged and the members are still fetched.
    ZoneHierarchy& zones = ZoneHierarchy::instance();
    try {
        const int maxLevel = zones.getZoneLevel();
        for (int level = 0; level <= maxLevel; ++level) {
            // Levels without a schema are passed over, so the levels need not be continuous.
            const std::shared_ptr<ExtSchema> schema = zones.levelSchema(level);
            if (!schema)
                continue;
            CacheOps ops = walk.cacheOps;
            schema->getExtensionObjects(values, walk.binding, ops, USER_EXTENSION);
            schema->getExtensionObjects(values, walk.binding, ops, GROUP_EXTENSION);
        }
    } catch (const VEXOException& error) {
        GROUP_LOG(groupWalkLogger(), WALK, Logger::DEBUG, "Fetch of other %sdomain extension objects failed: %s",
                  label, error.what());
    }
}

// Stage 2 over a one-way outbound trust: the forest cannot be searched,
// each SID is looked up on its own.
ADObjectList findOneByOne(Walk& walk, const std::vector<std::string>& sids)
{
    const char* const* attrs = GroupObjectHelper::userOrGroupAttrList();
    const CacheOps ops = walk.cacheOps | MEMBER_SEARCH;
    ADObjectList found;
    for (const std::string& text : sids) {
        // A SID that is not found is left out without a message, while an exception ends the walk.
        ADObject object = walk.agent.find(SID(text), attrs, ops);
        if (!isEmptyObject(object))
            found->push_back(object);
    }
    return found;
}

// Stage 1 fetches by DN from each other domain's binding; the foreign
// principals it meets are resolved by SID in their forests in stage 2.
void fetchOtherDomains(Walk& walk, DomainValues stageMap, std::vector<std::string> allOther)
{
    // In stage 1 the map is keyed by domain name and holds member values; in stage 2 it is keyed
    // by domain SID and holds SID texts. Member S-1-5-21-1-2-3-1104 is thus filed under
    // S-1-5-21-1-2-3, so each foreign domain is asked once for all its members.
    const LoggerPtr logger = groupWalkLogger();
    for (int stage = 1; stage <= 2; ++stage) {
        // The loop ends early when stage 1 met no foreign principal, since both collections are
        // then empty.
        const char* label = stage == 1 ? "" : "foreign forest ";
        if (allOther.empty() || stageMap.empty())
            break;
        GROUP_LOG(logger, WALK, Logger::DEBUG, "fetching %d objects from other %sdomains, number of other %sdomains %d",
                  static_cast<int>(allOther.size()), label, label, static_cast<int>(stageMap.size()));
        if (!walk.directoryOnly)
            prefetchExtensions(walk, allOther, label);
        // Cleared after the prefetch has used it, then filled again in stage 1 with the SIDs that
        // stage 2 will prefetch.
        allOther.clear();
        DomainValues foreign;
        for (const auto& [key, values] : stageMap) {
            std::string domainName = key;
            if (stage == 2) {
                // Values under one key share a domain SID, so the first is enough to find the
                // domain.
                const SID sid(values.front());
                domainName = walk.agent.domainFromSID(sid);
                if (walk.agent.isOutBoundTrust(sid, true)) {
                    GROUP_LOG(logger, WALK, Logger::DEBUG, "Foreign forest SID %s is a one-way outbound trusted domain.",
                              sid.toString().c_str());
                    GROUP_LOG(logger, WALK, Logger::DEBUG, "fetching members of group from 1-way outbound trust domain.");
                    walk.add(findOneByOne(walk, values));
                    continue;
                }
                if (domainName.empty()) {
                    GROUP_LOG(logger, WALK, Logger::INFO,
                              "Unable to determine foreign forest domain name from SID %s, skipping.",
                              sid.toString().c_str());
                    // These members are left out, yet the group is not marked incomplete for it.
                    continue;
                }
            }
            GROUP_LOG(logger, WALK, Logger::DEBUG, "fetching members of group from other %sdomain '%s'", label,
                      key.c_str());
            // Stage 2 searches by SID and not by DN, which is what the last argument selects.
            ADObjectList found =
                fetchGroupMembers(walk.agent.getBinding(domainName), values, walk.cacheOps, false, stage == 2);
            if (stage == 1) {
                // Foreign principals are taken out before the rest is added. Left in, each would
                // be resolved by a lookup of its own in addMembersToGroup instead of together with
                // others of its domain.
                for (auto next = found->begin(); next != found->end();) {
                    if (next->getCategory() != "Foreign-Security-Principal") {
                        ++next;
                        continue;
                    }
                    // The SID is held by reference to the list element, so it has to be used
                    // before erase drops that element.
                    const SID& sid = next->getSID();
                    foreign[sid.domainSID().toString()].push_back(sid.toString());
                    allOther.push_back(sid.toString());
                    next = found->erase(next);
                }
            }
            walk.add(found);
        }
        // In stage 2 nothing has been put into the new map, so the walk cannot go on to a third
        // round.
        stageMap = std::move(foreign);
    }
}

// Splits the queue into batches and finishes each before starting the next, so groups expanded in
// one batch are already in doneGroups for the following ones.
void fetchQueued(Walk& walk, const std::vector<std::string>& queued)
{
    const std::size_t batch = fetchBatchSize();
    std::size_t start = 0;
    // Only the inner loop moves start, so a batch size of 0 would never end; it must be at least
    // 1.
    while (start < queued.size()) {
        std::vector<std::string> sameDomain;
        std::vector<std::string> allOther;
        DomainValues otherDomains;
        for (std::size_t taken = 0; start < queued.size() && taken < batch; ++start, ++taken) {
            const std::string& value = queued[start];
            const std::string domain = domainOf(value, walk.groupDomain);
            // The container test comes first because a foreign principal's DN lies in the group's
            // own domain. Such values are filed under that domain in the other map and reach stage
            // 2 from there.
            if (value.find(FSP_CONTAINER) == std::string::npos && domain == walk.groupDomain) {
                sameDomain.push_back(value);
            } else {
                otherDomains[domain].push_back(value);
                allOther.push_back(value);
            }
        }
        fetchSameDomain(walk, sameDomain);
        fetchOtherDomains(walk, std::move(otherDomains), std::move(allOther));
    }
}

// Sorted, unique lists; the outermost group always counts as complete;
// a partial group leaves the cache its earlier Unix lists.
void finishLists(Walk& walk)
{
    const LoggerPtr logger = groupWalkLogger();
    ADObject& group = walk.group;
    // This may be the scratch list, in which case "_Members" is not touched.
    sortUniqueValues(*walk.membersAttr);
    for (const char* name : {"_MembersDN", "_MembersOvrd", "_ExpandedADMembers", "_SubGroups"})
        sortUniqueValues(group[name]);
    ADValues& subGroups = group["_SubGroups"].m_values;
    // A nested group that is part of a loop can hand this group's own DN back through its
    // "_SubGroups".
    subGroups.remove(walk.dn);
    GROUP_LOG(groupMarkerLogger(), WALK, Logger::DEBUG, "Put %d vexo users (%d ad members) into %s\n",
              static_cast<int>(walk.membersAttr->size()), static_cast<int>(group["_ExpandedADMembers"].size()),
              walk.dn.c_str());
    if (walk.incomplete) {
        group["_SubGroupsIncompletelyExpanded"] = "TRUE";
        GROUP_LOG(logger, WALK, Logger::DEBUG,
                  "group %s is incompletely expanded as one of its direct sub group is traversed already",
                  walk.dn.c_str());
    }
    // Has to follow the marking above, as it takes the flag away again, including one passed up by
    // a nested group. In a loop of A and B started from A, B is incomplete because it skipped A,
    // but A has its own members and B's. This relies on the caller starting with an empty
    // doneGroups.
    if (!walk.doneGroups.empty() && walk.doneGroups.front() == walk.dn) {
        group.removeAttribute("_SubGroupsIncompletelyExpanded");
        GROUP_LOG(logger, WALK, Logger::DEBUG, "anyway group %s will be treated as expanded completely",
                  walk.dn.c_str());
    }
    if ((walk.cacheOps & WRITE) == 0 || walk.cache == nullptr)
        return;
    if (isTrueValue(group, "_SubGroupsIncompletelyExpanded")) {
        GROUP_LOG(logger, WALK, Logger::DEBUG, "group %s is expanded incompletely, write partial object to cache",
                  walk.dn.c_str());
        // The clone keeps "_ExpandedADMembers" and the flag but loses the four lists. The caller's
        // group keeps everything, because the parent still has to merge it.
        ADObject partial = group.clone();
        for (const char* name : {"_Members", "_MembersDN", "_MembersOvrd", "_SubGroups"})
            partial.removeAttribute(name);
        GroupObjectHelper::updateGroupMembersAttr(partial, *walk.cache, false);
    } else {
        GROUP_LOG(logger, WALK, Logger::DEBUG, "group %s is expanded completely", walk.dn.c_str());
        GroupObjectHelper::updateGroupMembersAttr(group, *walk.cache, !walk.directoryOnly);
    }
}

// Steps after the stack push; false for every way of not rebuilding.
bool expand(Walk& walk)
{
    const LoggerPtr logger = groupWalkLogger();
    ADObject& group = walk.group;
    GROUP_LOG(logger, WALK, Logger::DEBUG, "Fetching members of %s (cacheOps=%x)", walk.dn.c_str(), walk.cacheOps);
    // An overridden membership is not rebuilt from the directory; the lists the group already has
    // are stored as they stand.
    if (isTrueValue(group, "_MembershipOver")) {
        if (walk.cache != nullptr)
            GroupObjectHelper::updateGroupMembersAttr(group, *walk.cache, true);
        return false;
    }
    group.deserialize();
    // Without force, unchanged nested groups mean the lists still hold. Only the two acquisition
    // times are renewed, and only when writing is allowed, which spares a full walk.
    if ((walk.cacheOps & FORCE) == 0 && !GroupObjectHelper::subGroupsNeedRefresh(group, walk.cacheOps)) {
        if ((walk.cacheOps & WRITE) != 0) {
            const int64_t now = netNow();
            group["_MembershipAcquired"] = now;
            group["_UnixMembershipAcquired"] = now;
            GROUP_LOG(logger, WALK, Logger::DEBUG,
                      "_fetchGrpUsers %s no sub group changes, update acquisition timestamps: AD Acquired=%lld UNIX "
                      "Acquired:%lld",
                      walk.dn.c_str(), static_cast<long long>(now), static_cast<long long>(now));
            if (walk.cache != nullptr)
                walk.cache->storeUpdateAttrs(group, {"_MembershipAcquired", "_UnixMembershipAcquired"}, true);
        }
        return false;
    }

    // Removed before the read so that the count taken after a failure covers only values from this
    // read, not older ones.
    group.removeAttribute("member");
    try {
        walk.binding->getAttributeValues(group, "member", true, MEMBER_READ_OPS);
    } catch (const LDAPException& error) {
        // An unreachable server says nothing about the membership, so the error goes up and
        // fetchGroupUsers puts the old lists back.
        if (isServerUnavailable(&error))
            throw;
        const std::size_t read = group.attributeExists("member", true) ? group["member"].size() : 0;
        // Returning here comes before the lists are emptied, so a failed read without values does
        // not wipe them. If some values did arrive, the walk goes on with those.
        if (read == 0) {
            GROUP_LOG(logger, WALK, Logger::INFO,
                      "getAttributeValues threw %s. No members to process for group %s.  Does this group still exist?",
                      error.what(), walk.dn.c_str());
            return false;
        }
        GROUP_LOG(groupDiagLogger(), WALK, Logger::DIAG,
                  "getAttributeValues threw %s. Continuing to process %d members for group %s", error.what(),
                  static_cast<int>(read), walk.dn.c_str());
    }

    // From here on the old lists are gone from the group; an exception later in the walk depends
    // on the clone in fetchGroupUsers to bring them back.
    walk.membersAttr = walk.directoryOnly ? &walk.scratch : &group["_Members"];
    *walk.membersAttr = ADValues{};
    for (const char* name : {"_MembersDN", "_MembersOvrd", "_ExpandedADMembers", "_SubGroups"})
        group[name] = ADValues{};

    // Domain local groups apply only within their own domain. For an agent elsewhere the group is
    // stored with empty lists.
    if (getUIntAttr(group, "groupType", 0) == DOMAIN_LOCAL_SECURITY &&
        dnToDomain(walk.dn) != walk.agent.agentDomain()) {
        GROUP_LOG(logger, WALK, Logger::DEBUG, "%s: is a domain local group from another domain, therefore no users",
                  walk.dn.c_str());
        walk.noMembersExit();
        return false;
    }
    // Active Directory does not list users in the "member" of their primary group. They are added
    // before the check for an empty "member", since a group may have no other members.
    if (Props().getBool(PN::AGENTRIX_GET_PRIMARYGROUP_MEMBERSHIP, false)) {
        const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
        if (!schema || schema->isMatchFilter(group, MatchAllowGroups))
            addPrimaryGroupUsers(walk.binding, group, *walk.membersAttr, walk.cacheOps);
    }
    if (!group.attributeExists("member", true)) {
        GROUP_LOG(logger, WALK, Logger::DEBUG, "_fetchGrpUsers (%s) attr:%s has no members", walk.dn.c_str(),
                  "_Members");
        walk.noMembersExit();
        return false;
    }

    std::vector<std::string> queued;
    ADObjectList fresh;
    // The order matters: classification needs the emptied lists, cached members then enter their
    // groups in doneGroups before anything is fetched, and the lists are sorted once all have been
    // added.
    classifyMembers(walk, queued, fresh);
    walk.add(fresh);
    fetchQueued(walk, queued);
    finishLists(walk);
    return true;
}

}  // namespace

// Returns true only when the lists were rebuilt to the end; an overridden, unchanged, unreadable
// or empty group gives false. Callers must have checked the connection, as fetchGroupUsers does.
bool _fetchGrpUsers(ADObject& group, DoneGroups& doneGroups, const CacheOps& cacheOps)
{
    if (group.attributeExists("_FakeObject", true))
        return false;
    HelperAgent* agent = helperAgent();
    if (agent == nullptr)
        return false;
    const std::string dn = std::string(group["_dn"]);
    const std::string groupDomain = toLower(dnToDomain(dn));
    ADCacheBinding* binding = agent->getBinding(groupDomain);
    Walk walk{group,       doneGroups, cacheOps, *agent, agent->agentDCCache(), dn,
              groupDomain, binding,    (cacheOps & DIRECTORY_ONLY) != 0};
    // Entered before the walk, so that a nested group listing this one skips it instead of
    // expanding it without end.
    doneGroups.push_back(dn);
    // A named object, so the entry lasts until expand has returned or thrown.
    const ExpansionStackEntry onStack(dn);
    return expand(walk);
}

// The entry point for outer and nested groups alike. False means the lists were not rebuilt, also
// when the agent is disconnected. A VEXOException leaves the group with its earlier content and is
// passed on.
bool fetchGroupUsers(ADObject& group, DoneGroups& doneGroups, const CacheOps& cacheOps)
{
    const char* const function = "fetchGroupUsers";
    const LoggerPtr marker = groupMarkerLogger();
    const std::string dn = entryValue(group, "_dn");
    GROUP_LOG(marker, function, Logger::DEBUG, "FetchGroupUsers Begin: %s (cacheOps=%x)", dn.c_str(), cacheOps);
    if (!agentConnected()) {
        GROUP_LOG(marker, function, Logger::DEBUG, "FetchGroupUsers Skip (disconnected): %s", dn.c_str());
        return false;
    }
    // Taken before the walk because expand empties the lists in place.
    ADObject before = group.clone();
    bool rebuilt = false;
    try {
        rebuilt = _fetchGrpUsers(group, doneGroups, cacheOps);
    } catch (const VEXOException& error) {
        GROUP_LOG(marker, function, Logger::DEBUG, "FetchGroupUsers Fail: %s (%s). Using old lists.", dn.c_str(),
                  error.what());
        group = before;
        // The bare rethrow keeps the exception's own type, which addMembersToGroup needs to
        // recognise an LDAPException and read its code.
        throw;
    }
    GROUP_LOG(marker, function, Logger::DEBUG, "FetchGroupUsers End: %s", dn.c_str());
    return rebuilt;
}

// Finds many members with one search by joining a term for each key. Keys that match nothing are
// simply missing from the result, and the log line shows how many were found. An empty key list
// gives an empty result without a search.
ADObjectList fetchGroupMembers(ADCacheBinding* binding, const std::vector<std::string>& keys,
                               const CacheOps& cacheOps, bool groupsOnly, bool bySid)
{
    const char* const* attrs = groupsOnly ? GroupObjectHelper::attrList() : GroupObjectHelper::userOrGroupAttrList();
    std::string terms;
    terms.reserve(KEY_RESERVE * keys.size());
    // A SID is also compared with "sidHistory", so an object that moved from another domain is
    // found by its former SID. DNs are escaped because characters such as brackets and asterisks
    // have a meaning in a filter.
    for (const std::string& key : keys) {
        const std::string value = stripExtendedDN(key);
        // SID texts are our own formatting of binary SIDs.
        if (bySid)
            terms += "(|(objectSid=" + value + ")(sidHistory=" + value + "))";
        else
            terms += "(distinguishedName=" + escapeFilterValue(value) + ")";
    }
    // Two keys A and B give "(|(distinguishedName=A)(distinguishedName=B))"; a single key needs no
    // "|" around it. The restriction to groups is wrapped around the whole, so it applies to each
    // term.
    std::string filter = keys.size() >= 2 ? "(|" + terms + ")" : terms;
    if (groupsOnly)
        filter = "(&(objectCategory=Group)" + filter + ")";
    ADObjectList found;
    if (!keys.empty()) {
        const CacheOps ops = (cacheOps & DIRECTORY_ONLY) != 0 ? cacheOps : (cacheOps | MEMBER_SEARCH);
        found = binding->search(filter, "", attrs, SUBTREE, 0, ops, false, false);
    }
    GROUP_LOG(groupMarkerLogger(), "fetchGroupMembers", Logger::DEBUG, "fetchGroupMembers found %d/%d members",
              static_cast<int>(found->size()), static_cast<int>(keys.size()));
    return found;
}

// Sorts out which members have zone extensions, users first and then groups, at each zone level.
// Values whose extension is a separate object go to extDNs, and objects that carry the extension
// themselves go to extObjects. Both are appended to, and no values means both stay as they were.
void searchMembersExtObj(ADCacheBinding* binding, const std::vector<std::string>& memberValues,
                         std::vector<std::string>& extDNs, ADObjectList& extObjects, const CacheOps& cacheOps)
{
    const char* const function = "searchMembersExtObj";
    const LoggerPtr logger = groupWalkLogger();
    if (memberValues.empty())
        return;
    // A working copy that shrinks with each match, so later levels and the group pass ask for
    // fewer values.
    std::vector<std::string> remaining = memberValues;
    std::set<std::string> keys;
    ZoneHierarchy& zones = ZoneHierarchy::instance();
    const int maxLevel = zones.getZoneLevel();
    // Matches a value that contains the key anywhere, as an extended DN holds more than the bare
    // name. The test keeps a reference to the key, so it must not outlive that string.
    auto holding = [](const std::string& key) {
        return [&key](const std::string& value) { return value.find(key) != std::string::npos; };
    };
    for (const auto& [type, label] : {std::pair<int, const char*>{USER_EXTENSION, "User"}, {GROUP_EXTENSION, "Group"}}) {
        for (int level = 0; level <= maxLevel; ++level) {
            const std::shared_ptr<ExtSchema> schema = zones.levelSchema(level);
            if (!schema)
                continue;
            // Stays an empty list when nothing remains to be searched, so the loop and the log
            // line below need no special case.
            ADObjectList found;
            if (!remaining.empty()) {
                CacheOps ops = cacheOps;
                found = schema->getExtensionObjects(remaining, binding, ops, type);
            }
            // Decides where the member's name is: an extension object points to its member in
            // "_ManagedBy", while an extended member is known by its own "_dn".
            const bool apart = schema->supportsExtensionObjects();
            for (ADObject& object : *found) {
                const std::string key = entryValue(object, apart ? "_ManagedBy" : "_dn");
                // An empty key is contained in every value, so it would match the first member at
                // random and later clear the whole list.
                if (key.empty())
                    continue;
                const auto match = std::find_if(remaining.begin(), remaining.end(), holding(key));
                if (match != remaining.end()) {
                    if (apart)
                        extDNs.push_back(*match);
                    else
                        extObjects->push_back(object);
                    remaining.erase(match);
                }
                // Kept even when no value matched, for the clean-up before the group pass.
                if (type == USER_EXTENSION)
                    keys.insert(key);
            }
            GROUP_LOG(logger, function, Logger::DEBUG, "Found %ld ext %s objects at depth: %d",
                      static_cast<long>(found->size()), label, level);
        }
        if (type != USER_EXTENSION)
            continue;
        // The match above removes one value per object found. This takes out any others that name
        // the same users, so the group pass does not ask for them.
        for (const std::string& key : keys) {
            GROUP_LOG(logger, function, Logger::DEBUG, "getlist size %ld", static_cast<long>(remaining.size()));
            remaining.erase(std::remove_if(remaining.begin(), remaining.end(), holding(key)), remaining.end());
        }
    }
    // Sorted because unique removes only neighbouring duplicates.
    std::sort(extDNs.begin(), extDNs.end());
    extDNs.erase(std::unique(extDNs.begin(), extDNs.end()), extDNs.end());
    // Ordering by the GUID's bytes has no other purpose than to bring copies of one object
    // together, so that unique leaves a single one.
    extObjects->sort([](const ADObject& a, const ADObject& b) {
        return std::memcmp(a.getGuid().bytes().b, b.getGuid().bytes().b, sizeof(GuidBytes::b)) < 0;
    });
    extObjects->unique([](const ADObject& a, const ADObject& b) { return a.getGuid() == b.getGuid(); });
}

}  // namespace vexo
