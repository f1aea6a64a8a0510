// Finding a group by Unix name or gid, with the users' automatic private
// groups and negative entries. Channel "base.objecthelper.group".
#include <sys/types.h>

#include <memory>
#include <string>

#include "adobject/entry_value.h"
#include "binding/binding.h"
#include "cache/adcachebind.h"
#include "cache/enumeration_source.h"
#include "cache/random_guid.h"
#include "cache/vexocache.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "objecthelper/userlookup.h"
#include "objecthelper/zonehier.h"
#include "runtime/local_accounts.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

// A made-up security group: 0x80000004 as the directory writes it.
constexpr int PRIVATE_GROUP_TYPE = static_cast<int>(0x80000004U);
constexpr unsigned PRIVATE_GROUP_TOKEN = 65535;
constexpr std::size_t GROUP_NAME_SIZE = 256;

using objecthelper_detail::groupLogger;

using objecthelper_detail::noObject;

bool isEmpty(const ADObject& object) { return !hasObject(object); }

// What the zone schema's lookup left: the object, whether it failed and
// whether the failure was an unreachable directory.
struct SchemaAnswer {
    // Starts as the empty handle, so a lookup that throws leaves an answer that isEmpty() accepts.
    ADObject object = noObject();
    bool failed = false;
    bool connectionLost = false;
};

// Runs the lookup and turns a VEXOException into flags, so a failed directory search can still
// fall through to the private group step. Other exception types pass through to the caller.
template <typename Lookup>
SchemaAnswer askSchema(Lookup lookup)
{
    SchemaAnswer answer;
    try {
        answer.object = lookup();
    } catch (const VEXOException& error) {
        answer.failed = true;
        answer.connectionLost = isServerUnavailable(&error);
    }
    return answer;
}

// A miss is remembered only when every zone level answered cleanly: a
// time limit or a refused search must not hide an existing group.
ADObject storeMiss(const SchemaAnswer& answer, const CacheOps& cacheOps, const char* attr, const std::string& value)
{
    // Both cache bits are required: a caller that bypasses reading or writing the cache gets the
    // plain empty handle and leaves no negative entry behind.
    if (answer.failed || (cacheOps & CACHE_OPS_READ) == 0 || (cacheOps & CACHE_OPS_WRITE) == 0)
        return noObject();
    HelperAgent* agent = helperAgent();
    ADCacheBinding* binding = agent != nullptr ? agent->agentCacheBinding() : nullptr;
    if (binding == nullptr)
        return noObject();
    return binding->storeNegative("Group", attr, value);
}

const char* fakeWord(ADObject& group) { return group.attributeExists("_FakeObject", true) ? "fake" : " not fake"; }

// The user's private group may be made: a user (not a negative entry)
// whose uid is its primary gid.
bool ownsPrivateGroup(ADObject& user)
{
    // Equal ids alone say little, since an absent attribute reads as 0 on both sides. Each caller
    // therefore also compares the name or gid it was asked for.
    return !isEmpty(user) && !isNegativeEntry(user) && getUIntAttr(user, "_Uid", 0) == getUIntAttr(user, "_Gid", 0);
}

}  // namespace

// Asks the zone schema first and turns to the user of the same name only when that finds nothing
// and privateGroups is set. This method and findGroupByGID call each other, always with
// privateGroups false on the inner call, which ends the recursion after one step.
ADObject GroupObjectHelper::findGroupByUnixName(const std::string& name, bool privateGroups, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupLogger();
    const std::shared_ptr<ExtSchema> schema = ZoneHierarchy::instance().getSchema(1);
    if (!schema)
        return noObject();
    if (!schema->supportsUnixObjects()) {
        VEXO_LOG(logger, Logger::TRACE, "Schema %s does not support Unix objects", schema->getType().c_str());
        return noObject();
    }
    // A canonical name is never a Unix name.
    if (name.find('/') != std::string::npos)
        return noObject();
    SchemaAnswer answer = askSchema([&] { return instance().findByUnixName(name, cacheOps); });
    ADObject result = answer.object;
    if (isEmpty(result) && privateGroups) {
        // A copy, so the user lookup works on its own flags and the caller's stay as they were.
        CacheOps userOps = cacheOps;
        ADObject user = findUserByUnixName(name, userOps, true);
        if (ownsPrivateGroup(user) && entryValue(user, "_UnixName") == name) {
            // The gid may already belong to a group. Passing false also keeps this inner probe
            // from storing a negative entry for the gid.
            ADObject group = findGroupByGID(getUIntAttr(user, "_Gid", 0), false, cacheOps);
            if (isEmpty(group)) {
                result = makeAutoPrivateGroup(user);
            } else if (entryValue(group, "_UnixName") == name) {
                result = group;
                VEXO_LOG(logger, Logger::DEBUG, "Found auto private group %s(%d) is %s",
                         entryValue(group, "_UnixName").c_str(), getIntAttr(group, "_Gid", 0), fakeWord(group));
            } else {
                // A group with another name holds the gid, so no private group is made. With user
                // bob (uid and gid 1000) and group staff (gid 1000), asking for "bob" leaves
                // result empty and goes on to the miss handling below.
                VEXO_LOG(logger, Logger::INFO, "findByName: Group %s(%d) hides private group for User %s(%d)",
                         entryValue(group, "_UnixName").c_str(), getIntAttr(group, "_Gid", 0),
                         entryValue(user, "_UnixName").c_str(), getIntAttr(user, "_Uid", 0));
            }
        }
    }
    // Applies to private groups as well as directory ones. An ignored name empties the result and
    // is then treated like any other miss.
    if (!isEmpty(result) && result.attributeExists("_UnixName", true) &&
        schema->ignoreUnixName(entryValue(result, "_UnixName"), DS_GROUP))
        result = noObject();
    if (!isEmpty(result))
        return result;
    // Inner calls with privateGroups false never reach the store, so only a full lookup, private
    // group step included, can record a miss.
    if (privateGroups && !answer.connectionLost)
        result = storeMiss(answer, cacheOps, "_UnixName", name);
    return result;
}

// The mirror of findGroupByUnixName: schema first, then the user whose uid is this gid. Without
// privateGroups the schema's answer is returned as it is, and no miss is stored.
ADObject GroupObjectHelper::findGroupByGID(uint32_t gid, bool privateGroups, const CacheOps& cacheOps)
{
    const LoggerPtr logger = groupLogger();
    SchemaAnswer answer = askSchema([&] { return instance().findByUnixID(gid, cacheOps); });
    ADObject result = answer.object;
    if (!isEmpty(result) || !privateGroups)
        return result;
    char localName[GROUP_NAME_SIZE];
    // Only the return code matters; the name buffer is not read afterwards. On 0 the user lookup
    // is skipped and the gid is handled as a miss.
    if (groupNameByGid(static_cast<gid_t>(gid), localName, sizeof localName) != 0) {
        CacheOps userOps = cacheOps;
        ADObject user = findUserByUID(gid, userOps);
        if (ownsPrivateGroup(user) && getUIntAttr(user, "_Gid", 0) == gid) {
            // Looks for a group already holding the user's name. One with the same gid is the
            // answer; one with a different gid hides the private group, and result stays empty.
            ADObject group = findGroupByUnixName(entryValue(user, "_UnixName"), false, cacheOps);
            if (isEmpty(group)) {
                result = makeAutoPrivateGroup(user);
            } else if (getUIntAttr(group, "_Gid", 0) == gid) {
                result = group;
                VEXO_LOG(logger, Logger::DEBUG, "Found auto private group %s is %s",
                         entryValue(group, "_UnixName").c_str(), fakeWord(group));
            } else {
                VEXO_LOG(logger, Logger::INFO, "findByGID: Group %s(%d) hides private group for User %s(%d)",
                         entryValue(group, "_UnixName").c_str(), getIntAttr(group, "_Gid", 0),
                         entryValue(user, "_UnixName").c_str(), getIntAttr(user, "_Uid", 0));
            }
        }
    }
    if (!isEmpty(result))
        return result;
    if (!answer.connectionLost)
        result = storeMiss(answer, cacheOps, "_Gid", toDecimalString(gid));
    return result;
}

// Builds a group object from the user's attributes alone, with the user as its one member. The
// user must be a real entry that passed ownsPrivateGroup(), as its DN, SID and ids are read
// without further tests.
ADObject GroupObjectHelper::makeAutoPrivateGroup(ADObject& user)
{
    const std::string userDN = entryValue(user, "_dn");
    // Placing the group beneath the user's own DN gives each user a distinct group DN: CN=bob,DC=x
    // yields CN=AutoPrivateGroup,CN=bob,DC=x.
    const std::string dn = "CN=AutoPrivateGroup," + userDN;
    ADObject group(dn);
    // Drawn anew on every build, so the GUID does not identify the group across rebuilds.
    group.setGuid(randomGuid());
    group.setAcquired(user.getAcquired());
    std::string sid = user.getSID().toString();
    // Overwrites the revision digit at index 2, so S-1-5-21-7 becomes S-99-5-21-7. The group's SID
    // thus differs from the user's yet still follows from it.
    sid.replace(2, 1, "99");
    group.setSID(sid);
    group["sAMAccountName"] = entryValue(user, "sAMAccountName");
    group["objectCategory"] = "CN=Group,CN=Schema,CN=Configuration," + dnToDomain(userDN);
    group["groupType"] = PRIVATE_GROUP_TYPE;
    group["canonicalName"] = canonicalFromDN(dn);
    group["primaryGroupToken"] = PRIVATE_GROUP_TOKEN;
    group["_UnixName"] = entryValue(user, "_UnixName");
    group["_Gid"] = getIntAttr(user, "_Gid", 0);
    // The same single member is recorded by Unix name here, by DN in "_MembersDN" and as an
    // extended DN in "member"; the three must go on naming the same user.
    group["_Members"] = entryValue(user, "_UnixName");
    group["_MembersDN"] = userDN;
    if (user.attributeExists("_UnixnameOver", true) && user["_UnixnameOver"].toBool())
        group["_MembersOvrd"] = entryValue(user, "_OverriddenName");
    group["member"] = makeExtendedDN(user.getGuid().bytes(), user.getSID(), userDN);
    group["_FakeObject"] = true;
    group["_server"] = entryValue(user, "_server");
    // Stored last, once every attribute is set. A user without a cache yields a group that lives
    // only in the returned handle.
    if (VexoCache* cache = user.getCache())
        cache->store(group);
    return group;
}

}  // namespace vexo
