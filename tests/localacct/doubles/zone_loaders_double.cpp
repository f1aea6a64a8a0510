// The zone loaders of the handler, answering from the test's ZoneScript.
// Linked in place of localacct/zone_loaders.cpp.
#include "localacct/handler.h"
#include "tests/localacct/doubles/zone_script.h"

namespace vexo {

void LocalAccountHandler::addUsers2Maps(UserMap& usersByName, UserMap& usersByUid, GroupMap&, GroupMap&,
                                        LocalRoleAssignments&)
{
    test::ZoneScript& script = test::zoneScript();
    ++script.userLoads;
    if (script.onUserLoad)
        script.onUserLoad();
    for (const LocalUser& scripted : script.users) {
        auto user = std::make_shared<LocalUser>(scripted);
        user->password = getUserPasswd(false, user->state, nullptr);
        clearExtendedAttrs(*user);
        usersByName[user->name] = user;
        usersByUid[user->uid] = user;
    }
}

void LocalAccountHandler::addGroups2Maps(GroupMap& groupsByName, GroupMap& groupsByGid)
{
    test::ZoneScript& script = test::zoneScript();
    ++script.groupLoads;
    for (const LocalGroup& scripted : script.groups) {
        auto group = std::make_shared<LocalGroup>(scripted);
        group->password = m_groupPasswordField;
        clearExtendedAttrs(*group);
        groupsByName[group->name] = group;
        groupsByGid[group->gid] = group;
    }
}

}  // namespace vexo
