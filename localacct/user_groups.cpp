// Each user's local groups, from the groups that list it as a member, and
// the answer to which local groups a user belongs to.
#include "localacct/handler.h"
#include "runtime/log.h"
#include "runtime/rwlock.h"

namespace vexo {

void LocalAccountHandler::setLocalUserGroups(UserMap& usersByName, UserMap&, GroupMap& groupsByName, GroupMap&)
{
    const LoggerPtr logger = getLogger("base.lah");
    for (const auto& [groupName, group] : groupsByName) {
        for (const std::string& member : group->members) {
            auto user = usersByName.find(member);
            if (user == usersByName.end()) {
                VEXO_LOG(logger, Logger::DEBUG, "ignore non-exsting member %s of group %s", member.c_str(),
                         group->name.c_str());
                continue;
            }
            const bool enabled = group->state == LOCAL_STATE_ENABLED;
            if (enabled)
                user->second->groups.insert(group->name);
            VEXO_LOG(logger, Logger::DEBUG, "local user %s will%sbe treated as member of group %s of state %d",
                     member.c_str(), enabled ? " " : " not ", group->name.c_str(), group->state);
        }
    }
}

bool LocalAccountHandler::getLocalUserGroups(const std::string& userName, const std::string& primaryGid,
                                             NameSet& groups)
{
    if (loadLocalMapsRequired())
        reload(false);
    const LoggerPtr logger = getLogger("base.lah");
    ReaderLock read(m_mapsLock);
    const auto user = m_localUserMap.find(userName);
    if (user == m_localUserMap.end())
        return false;
    if (user->second->state == LOCAL_STATE_REMOVED) {
        VEXO_LOG(logger, Logger::DEBUG, "ignoring role assignments to local user %s of REMOVE state", userName.c_str());
        return false;
    }
    const auto primary = m_localGroupGidMap.find(primaryGid);
    if (primary != m_localGroupGidMap.end()) {
        const LocalGroup& group = *primary->second;
        if (group.state == LOCAL_STATE_ENABLED) {
            VEXO_LOG(logger, Logger::TRACE, "User %s primary group is %s", userName.c_str(), group.name.c_str());
            groups.insert(group.name);
        } else {
            VEXO_LOG(logger, Logger::DEBUG, "local user %s will not be treated as member of primary group %s of state %d",
                     userName.c_str(), group.name.c_str(), group.state);
        }
    }
    for (const std::string& name : user->second->groups) {
        VEXO_LOG(logger, Logger::TRACE, "User %s is a local member of group %s", userName.c_str(), name.c_str());
        groups.insert(name);
    }
    return true;
}

}  // namespace vexo
