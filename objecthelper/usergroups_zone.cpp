// A user's zone groups: the groups its SIDs name at each zone level (asked
// of the zone schemas in batches), or those found by walking every zone
// group of the cache; and the user's Unix group attributes computed from
// them. Required groups come first, each part ordered by Unix name; groups
// whose membership an override file sets count by its member list.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "net/netclock.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/overrides.h"
#include "objecthelper/usergroups_log.h"
#include "objecthelper/usergroupsoh.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

constexpr CacheOps ZONE_OPS = 7;
constexpr int GROUP_EXTENSION = 4;
constexpr int DEFAULT_COUNT = 100;
constexpr int NOBODY_GID = 65534;

// How many SIDs one schema question holds: the leading decimal number of
// the text; 100 when there is none or it is below 1.
int schemaBatchSize()
{
    const std::string text = Props().get("agentrix.fetch.object.count", "");
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return DEFAULT_COUNT;
    const int32_t size = static_cast<int32_t>(value);
    return size < 1 ? DEFAULT_COUNT : size;
}

// The zone-group count of the last enumeration; 100 when unset.
uint32_t zoneGroupThreshold()
{
    const std::string text = Props().get("agentrix.zone.group.count", "");
    if (text.empty())
        return DEFAULT_COUNT;
    return static_cast<uint32_t>(stringToULong(text.c_str()));
}

bool usableZoneGroup(ADObject& group)
{
    return !isEmptyObject(group) && !group.attributeExists("_negativeResponse", false) &&
           group.attributeExists("_UnixName", false);
}

std::string sidTextOf(ADObject& object)
{
    const SID& sid = object.getSID();
    return sid.isNull() ? std::string() : sid.toString();
}

// A sorted value list searched without copying it into an array.
bool inSortedValues(ADObject& object, const char* name, const std::string& value)
{
    if (!object.attributeExists(name, true))
        return false;
    const ADValues& values = object[name].m_values;
    return std::binary_search(values.begin(), values.end(), value);
}

// Sorts by Unix name as unixNameLess orders (bytes as unsigned), stable,
// reading each name once; with unique, later groups of an equal name go.
void sortByUnixName(ADObjectList& list, bool unique)
{
    std::vector<std::pair<std::string, ADObject>> keyed;
    keyed.reserve(list->size());
    for (ADObject& group : *list)
        keyed.emplace_back(entryValue(group, "_UnixName"), group);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    if (unique)
        keyed.erase(std::unique(keyed.begin(), keyed.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    keyed.end());
    list->clear();
    for (auto& entry : keyed)
        list->push_back(std::move(entry.second));
}

// Required groups, then the others, each sorted by Unix name.
ADObjectList joinSorted(ADObjectList& required, ADObjectList& others, bool unique)
{
    sortByUnixName(required, unique);
    sortByUnixName(others, unique);
    required->splice(required->end(), *others);
    return required;
}

void eraseFromBatch(std::vector<std::string>& batch, const std::string& sid, const std::string& user,
                    const char* what)
{
    const auto found = std::find(batch.begin(), batch.end(), sid);
    if (found == batch.end())
        return;
    batch.erase(found);
    GROUPS_LOG("getUserGroupsByUser", Logger::TRACE, "user %s erase %s %s from getList", user.c_str(), what,
               sid.c_str());
}

std::string joined(const std::vector<std::string>& batch)
{
    std::string out;
    for (const std::string& sid : batch) {
        if (!out.empty())
            out += ", ";
        out += sid;
    }
    return out;
}

// The zone levels' groups for one batch of SIDs; matched SIDs leave the
// batch so farther levels are not asked for them.
void zoneGroupsOfBatch(HelperAgent& agent, ADObject& user, std::vector<std::string>& batch, bool overrides,
                       bool compatMode, ADObjectList& required, ADObjectList& others)
{
    const std::string userName = entryValue(user, "_UnixName");
    ZoneHierarchy& zones = ZoneHierarchy::instance();
    const int last = zones.getZoneLevel();
    if (last < 0 || batch.empty())
        return;
    for (int depth = 0; depth <= last && !batch.empty(); ++depth) {
        std::shared_ptr<ExtSchema> schema = zones.levelSchema(depth);
        if (!schema)
            continue;
        GROUPS_LOG("getUserGroupsByUser", Logger::TRACE, "user %s getlist: %s", userName.c_str(),
                   joined(batch).c_str());
        CacheOps ops = ZONE_OPS;
        ADObjectList extensions = schema->getExtensionObjects(batch, agent.agentCacheBinding(), ops, GROUP_EXTENSION);
        const bool separate = schema->supportsExtensionObjects();
        for (ADObject& extension : *extensions) {
            ADObject group = separate ? agent.find(getStringAttr(extension, "_ManagedBy", ""),
                                                   GroupObjectHelper::attrList(), ZONE_OPS)
                                      : extension;
            if (!usableZoneGroup(group))
                continue;
            if (overrides && getBoolAttr(group, "_MembershipOver", false) &&
                !inSortedValues(group, "_Members", userName))
                continue;
            (getBoolAttr(group, "_Required", false) ? required : others)->push_back(group);
            const std::string sid = sidTextOf(group);
            GROUPS_LOG("getUserGroupsByUser", Logger::DEBUG, "user %s is member of zone group %s %s at depth %d",
                       userName.c_str(), entryValue(group, "_UnixName").c_str(), sid.c_str(), depth);
            eraseFromBatch(batch, sid, userName, "SID");
            if (group.attributeExists("sIDHistory", true)) {
                for (const std::string& former : group["sIDHistory"].m_values) {
                    const SID history(former);
                    if (!history.isNull())
                        eraseFromBatch(batch, history.toString(), userName, "sidHistory");
                }
            }
        }
        if (compatMode)
            break;
    }
}

// The binary forms of the user's group SIDs, sorted, for tests of many
// groups: a group's SID text is in the list exactly when its binary form is
// here (texts that are not the canonical form of a SID match no group).
std::vector<std::string> binarySids(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        const SID sid(text);
        if (!sid.isNull() && sid.toString() == text)
            out.push_back(sid.getBinary());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool inBinarySids(const std::vector<std::string>& sids, ADObject& group)
{
    const SID& sid = group.getSID();
    return !sid.isNull() && std::binary_search(sids.begin(), sids.end(), sid.getBinary());
}

std::vector<std::string> groupSids(ADObject& user)
{
    if (!user.attributeExists("_groupSidList", true))
        return {};
    const ADValues& values = user["_groupSidList"].m_values;
    return {values.begin(), values.end()};
}

}  // namespace

ADObjectList getUserGroupsByUser(ADObject& user)
{
    ADObjectList required;
    ADObjectList others;
    const int batchSize = schemaBatchSize();
    ADObjectList overrides = NssGetOverrideGroupsWithMembers();
    const bool compatMode = Props().getBool("agentrix.version2.compatible", false);
    HelperAgent* agent = helperAgent();
    const std::string userName = entryValue(user, "_UnixName");
    const std::vector<std::string> sids = groupSids(user);
    const bool haveOverrides = overrides && !overrides->empty();
    if (agent != nullptr) {
        for (std::size_t start = 0; start < sids.size(); start += static_cast<std::size_t>(batchSize)) {
            const std::size_t end = std::min(sids.size(), start + static_cast<std::size_t>(batchSize));
            std::vector<std::string> batch(sids.begin() + static_cast<std::ptrdiff_t>(start),
                                           sids.begin() + static_cast<std::ptrdiff_t>(end));
            try {
                zoneGroupsOfBatch(*agent, user, batch, haveOverrides, compatMode, required, others);
            } catch (const VEXOException& error) {
                GROUPS_LOG("getUserGroupsByUser", Logger::DEBUG, "getUserGroupsByUser: %s", error.what());
                if (isServerUnavailable(&error))
                    GROUPS_LOG("getUserGroupsByUser", Logger::DEBUG, "AD is unavailable and groups not found in cache.");
                throw;
            }
        }
    }
    if (haveOverrides) {
        for (ADObject& group : *overrides) {
            if (!inSortedValues(group, "_Members", userName))
                continue;
            (getBoolAttr(group, "_Required", false) ? required : others)->push_back(group);
        }
    }
    ADObjectList result = joinSorted(required, others, true);
    GROUPS_LOG("getUserGroupsByUser", Logger::DEBUG, "getUserGroupsByUser: %s is a member of %ld zone groups vs %ld AD groups",
               userName.c_str(), static_cast<long>(result->size()), static_cast<long>(sids.size()));
    return result;
}

ADObjectList getUserGroupsByZone(ADObject& user)
{
    ADObjectList required;
    ADObjectList others;
    const std::vector<std::string> sids = groupSids(user);
    const std::vector<std::string> binary = binarySids(sids);
    const std::string userName = entryValue(user, "_UnixName");
    SessionData session;
    session.startList(DS_GROUP, 1, ZONE_OPS);
    uint32_t count = 0;
    for (;;) {
        ADObject group = session.nextItem(DS_GROUP);
        if (isEmptyObject(group))
            break;
        if (!session.currentGroup(group))
            break;
        ++count;
        const bool member = getBoolAttr(group, "_MembershipOver", false)
                                ? inSortedValues(group, "_Members", userName)
                                : inBinarySids(binary, group);
        if (member)
            (getBoolAttr(group, "_Required", false) ? required : others)->push_back(group);
    }
    Props().put("agentrix.zone.group.count", std::to_string(count));
    ADObjectList result = joinSorted(required, others, false);
    GROUPS_LOG("getUserGroupsByZone", Logger::DEBUG,
               "getUserGroupsByZone: %s is a member of %ld zone groups vs %ld AD groups (%u total zone groups)",
               userName.c_str(), static_cast<long>(result->size()), static_cast<long>(sids.size()), count);
    return result;
}

void refreshUnixGroups(ADObject& user, ADObjectList groupsOut, bool forceNoZoneGroupsIteration)
{
    const std::string userName = entryValue(user, "_UnixName");
    GROUPS_LOG("refreshUnixGroups", Logger::DEBUG,
               "Refreshing Unix group membership for user %s, force no zone groups iteration: %s", userName.c_str(),
               forceNoZoneGroupsIteration ? "yes" : "no");
    HelperAgent* agent = helperAgent();
    if (agent == nullptr) {
        GROUPS_LOG("refreshUnixGroups", Logger::DEBUG, "Unix groups refresh for user %s failed: %s. Using cached groups.",
                   userName.c_str(), "no agent");
        return;
    }
    try {
        const int gid = user.attributeExists("_Gid", true) ? getIntAttr(user, "_Gid", NOBODY_GID) : NOBODY_GID;
        ADObject primary = GroupObjectHelper::findGroupByGID(static_cast<uint32_t>(gid), true, ZONE_OPS);
        if (!usableZoneGroup(primary)) {
            GROUPS_LOG("refreshUnixGroups", Logger::INFO, "No primary group with gid %u found for user %s.",
                       static_cast<unsigned>(gid), userName.c_str());
            user["_primaryGroup"] = ADValues();
        } else {
            user["_primaryGroup"] = entryValue(primary, "_UnixName");
            if (groupsOut)
                groupsOut->push_back(primary);
        }
        const std::vector<std::string> sids = groupSids(user);
        GROUPS_LOG("refreshUnixGroups", Logger::DEBUG, "user %s group list size: %d", userName.c_str(),
                   static_cast<int>(sids.size()));
        ADObjectList groups(nullptr);
        std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
        if (schema && schema->getType() == "NULL_AUTO") {
            groups = getUserGroupsByUser(user);
        } else if (sids.size() < zoneGroupThreshold() || forceNoZoneGroupsIteration) {
            groups = Props().getBool("agentrix.version2.compatible", false) ? getUserGroupsByZone(user)
                                                                           : getUserGroupsByUser(user);
        } else {
            groups = getUserGroupsByZone(user);
        }
        ADValues requiredNames;
        ADValues requiredGids;
        ADValues unixNames;
        ADValues unixGids;
        for (ADObject& group : *groups) {
            if (!group.attributeExists("_Gid", false))
                continue;
            if (groupsOut)
                groupsOut->push_back(group);
            if (getIntAttr(group, "_Gid", 0) == gid) {
                user["_primaryGroup"] = entryValue(group, "_UnixName");
                continue;
            }
            const bool isRequired = getBoolAttr(group, "_Required", false);
            (isRequired ? requiredNames : unixNames).push_back(entryValue(group, "_UnixName"));
            (isRequired ? requiredGids : unixGids).push_back(entryValue(group, "_Gid"));
        }
        user["_requiredGroups"] = requiredNames;
        user["_requiredGIDs"] = requiredGids;
        user["_unixGroups"] = unixNames;
        user["_unixGIDs"] = unixGids;
        user["_UnixMembershipAcquired"] = static_cast<int64_t>(netNow());
        if (VexoCache* cache = agent->agentDCCache())
            cache->update(user);
    } catch (const VEXOException& error) {
        GROUPS_LOG("refreshUnixGroups", Logger::DEBUG, "Unix groups refresh for user %s failed: %s. Using cached groups.",
                   userName.c_str(), error.what());
    }
}

}  // namespace vexo
