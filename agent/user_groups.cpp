#include "agent/user_groups.h"

#include "objecthelper/user_object_helper.h"

namespace vexo {

bool isUserNameInGroup(const std::string& userName, const std::vector<std::string>& groups, int nameKind,
                       int cacheOps)
{
    UserObjectHelper& helper = UserObjectHelper::instance();
    ADObject user = helper.findUserByName(userName, cacheOps);
    if (!user || !user["_negativeResponse"].empty())
        return false;
    return helper.userInGroups(user, groups, nameKind, cacheOps);
}

}  // namespace vexo
