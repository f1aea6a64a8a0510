// Each user's local groups, from the groups that list it as a member.
#include "localacct/handler.h"
#include "runtime/log.h"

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

}  // namespace vexo
