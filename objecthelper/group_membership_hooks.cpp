#include "objecthelper/group_membership_hooks.h"

namespace vexo {

GroupMembershipHooks& groupMembershipHooks()
{
    static GroupMembershipHooks hooks;
    return hooks;
}

ADObject findMembershipGroup(const std::string& name, bool privateGroups, const CacheOps& cacheOps)
{
    const GroupMembershipHooks& hooks = groupMembershipHooks();
    return hooks.findGroupByAnyName != nullptr ? hooks.findGroupByAnyName(name, privateGroups, cacheOps)
                                               : ADObject(static_cast<ADObjectImpl*>(nullptr));
}

}  // namespace vexo
