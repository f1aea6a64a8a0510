#include "agent/user_groups.h"

#include "objecthelper/user_group_validation.h"
#include "objecthelper/user_object_helper.h"

namespace vexo {

bool isUserNameInGroup(const std::string& userName, const std::vector<std::string>& groups, int nameKind,
                       int cacheOps)
{
    ADObject user = UserObjectHelper::instance().findUserByName(userName, cacheOps);
    if (!user || !user["_negativeResponse"].empty())
        return false;
    CacheOps ops = static_cast<CacheOps>(cacheOps);
    return validateUserGroup(user, groups, nameKind, ops);
}

}  // namespace vexo
