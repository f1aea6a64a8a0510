// The zone accounts into a reload's fresh maps: the objects the "LocalUser"
// and "LocalGroup" search markers list, read from the agent's cache. An
// object whose name cannot be read, or whose fields cannot be written into
// the account files, is left out alone; the others still load.
#include <list>
#include <string>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "localacct/zone_filters.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/local_accounts.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/safe_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using localacct::lahLogger;

// The objects the type's marker lists, in its order; false without a
// marker (or without an agent's cache).
bool markedObjects(DSObjectType type, const char* listName, std::list<ADObject>& objects)
{
    ADObject marker = fetchSearchMarker(type);
    if (isEmptyObject(marker))
        return false;
    std::list<std::string> guids;
    if (marker.attributeExists("_searchGuidList", true))
        guids.assign(marker["_searchGuidList"].m_values.begin(), marker["_searchGuidList"].m_values.end());
    if (!guids.empty()) {
        HelperAgent* agent = helperAgent();
        VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
        if (cache != nullptr) {
            const ADObjectList found = cache->fetch(guids);
            if (found)
                objects.assign(found->begin(), found->end());
        }
    }
    VEXO_LOG(lahLogger(), Logger::DEBUG, "%sGuidList.size():%u, %sObjList.size():%u", listName,
             static_cast<unsigned>(guids.size()), listName, static_cast<unsigned>(objects.size()));
    return true;
}

// The name, or false with the WARN when the object has none to use.
bool unixName(ADObject& object, const char* kind, std::string& name)
{
    name = entryValue(object, "_UnixName");
    if (!name.empty())
        return true;
    VEXO_LOG(lahLogger(), Logger::WARN, "Ignore managed local %s without _UnixName (%s)", kind,
             object.getGuid().toHex().c_str());
    return false;
}

// The login-name rule: with "agentrix.user.name.max.exceed.disallow" a
// name longer than the limit (32, or a non-zero override) is left out.
bool nameLengthAllowed(const std::string& name)
{
    Properties& props = Props();
    if (!props.getBool("agentrix.user.name.max.exceed.disallow", false))
        return true;
    const LoggerPtr logger = lahLogger();
    int limit = loginNameMax();
    VEXO_LOG(logger, Logger::DEBUG, "Disallow user name exceeds %d", limit);
    const std::string override = props.get("agentrix.user.name.max.override", "");
    if (!override.empty()) {
        const unsigned long value = stringToULong(override.c_str());
        if (value != 0) {
            limit = static_cast<int>(value);
            VEXO_LOG(logger, Logger::DEBUG, "login name max overridden to %d", limit);
        }
    }
    if (name.size() <= static_cast<std::size_t>(limit))
        return true;
    VEXO_LOG(logger, Logger::INFO, "Ignore managed local user %s exceeded max login length %d", name.c_str(), limit);
    return false;
}

// 1, 2 or 3 (groups: 1 or 3) from "_State"; 0 with the DEBUG line otherwise.
int accountState(ADObject& object, const std::string& name, const char* kind, bool disabledAllowed)
{
    const std::string text = entryValue(object, "_State");
    long state = 0;
    if (!text.empty())
        stringToLong(state, text);
    const bool known = state == LOCAL_STATE_ENABLED || state == LOCAL_STATE_REMOVED ||
                       (disabledAllowed && state == LOCAL_STATE_DISABLED);
    if (!text.empty() && known)
        return static_cast<int>(state);
    VEXO_LOG(lahLogger(), Logger::DEBUG, "Ignore managed local %s %s of unrecognized state %s", kind, name.c_str(),
             text.c_str());
    return 0;
}

// The role-visibility rule of a zone user; erases a matched name.
bool visibleUser(ADObject& object, const std::string& name, const std::string& uid,
                 LocalAccountHandler::GroupMap& groupsByName, LocalRoleAssignments& assignments)
{
    if (assignments.allLocals)
        return true;
    const LoggerPtr logger = lahLogger();
    if (assignments.users.erase(name) != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "Found visible role for user %s by unix name", name.c_str());
        return true;
    }
    if (assignments.uids.count(uid) != 0) {
        VEXO_LOG(logger, Logger::DEBUG, "Found visible role for user %s by uid", name.c_str());
        return true;
    }
    const std::string gid = entryValue(object, "_Gid");
    for (const std::string& groupName : assignments.groups) {
        const auto found = groupsByName.find(groupName);
        if (found == groupsByName.end() || found->second->state != LOCAL_STATE_ENABLED)
            continue;
        const LocalAccountHandler::LocalGroup& group = *found->second;
        if (gid == group.gid) {
            VEXO_LOG(logger, Logger::DEBUG, "Found visible role for user %s by primary group id", name.c_str());
            return true;
        }
        for (const std::string& member : group.members) {
            if (member == name) {
                VEXO_LOG(logger, Logger::DEBUG, "Found visible role for user %s by group membership", name.c_str());
                return true;
            }
        }
    }
    VEXO_LOG(logger, Logger::DEBUG, "Found no visible role assigned to managed local user %s", name.c_str());
    return false;
}

}  // namespace

void LocalAccountHandler::addUsers2Maps(UserMap& usersByName, UserMap& usersByUid, GroupMap& groupsByName, GroupMap&,
                                        LocalRoleAssignments& assignments)
{
    const LoggerPtr logger = lahLogger();
    std::list<ADObject> objects;
    if (!markedObjects(DS_LOCAL_USER, "user", objects)) {
        VEXO_LOG(logger, Logger::DEBUG, "Local user search marker not found");
        return;
    }
    const FileAccountIds fileIds = fileAccountIds(usersByName, &LocalUser::uid);
    for (ADObject& object : objects) {
        object.deserialize();
        std::string name;
        if (!unixName(object, "user", name))
            continue;
        const std::string uid = entryValue(object, "_Uid");
        if (!nameLengthAllowed(name) || !visibleUser(object, name, uid, groupsByName, assignments))
            continue;
        const int state = accountState(object, name, "user", true);
        if (state == 0)
            continue;
        auto user = std::make_shared<LocalUser>();
        user->origin = LOCAL_ORIGIN_ZONE;
        user->state = state;
        user->name = name;
        user->password = getUserPasswd(false, state, nullptr);
        user->uid = uid;
        user->gid = entryValue(object, "_Gid");
        user->gecos = entryValue(object, "_GECOS");
        user->home = entryValue(object, "_HomeDirectory");
        user->shell = entryValue(object, "_LoginShell");
        user->profile = object;
        clearExtendedAttrs(*user);
        const char* field = unwritableUserField(*user);
        const std::string clash =
            field == nullptr ? userIdentityClash(*user, usersByName, fileIds, m_uidMin.load()) : std::string();
        if (!usableZoneRecord("user", name, field, clash))
            continue;
        usersByName[user->name] = user;
        usersByUid[user->uid] = user;
        VEXO_LOG(logger, Logger::DEBUG, "Added managed local user %s to user map", name.c_str());
    }
}

void LocalAccountHandler::addGroups2Maps(GroupMap& groupsByName, GroupMap& groupsByGid)
{
    const LoggerPtr logger = lahLogger();
    std::list<ADObject> objects;
    if (!markedObjects(DS_LOCAL_GROUP, "group", objects)) {
        VEXO_LOG(logger, Logger::DEBUG, "Local group search marker not found");
        return;
    }
    const FileAccountIds fileIds = fileAccountIds(groupsByName, &LocalGroup::gid);
    for (ADObject& object : objects) {
        object.deserialize();
        std::string name;
        if (!unixName(object, "group", name) || !nameLengthAllowed(name))
            continue;
        auto group = std::make_shared<LocalGroup>();
        group->origin = LOCAL_ORIGIN_ZONE;
        group->name = name;
        group->password = m_groupPasswordField;
        group->gid = entryValue(object, "_Gid");
        group->profile = object;
        clearExtendedAttrs(*group);
        const int state = accountState(object, name, "group", false);
        if (state == 0)
            continue;
        group->state = state;
        const bool withMembers = state == LOCAL_STATE_ENABLED && object.attributeExists("_Members", true);
        if (withMembers)
            group->members.assign(object["_Members"].m_values.begin(), object["_Members"].m_values.end());
        const char* field = unwritableGroupField(*group);
        const std::string clash =
            field == nullptr ? groupIdentityClash(*group, groupsByName, fileIds, m_gidMin.load()) : std::string();
        if (!usableZoneRecord("group", name, field, clash))
            continue;
        groupsByName[group->name] = group;
        groupsByGid[group->gid] = group;
        VEXO_LOG(logger, Logger::DEBUG, "Added managed local group %s to local group map %s members", name.c_str(),
                 withMembers ? "with" : "without");
    }
}

}  // namespace vexo
