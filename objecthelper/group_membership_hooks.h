// The group services the override and PAM rules use (overrides.h,
// nss_utils.h). The group helper installs them when it is part of the
// program (group_object_helper.cpp); a program without it finds no group,
// and so never loads the helpers' index stores for these rules.
#pragma once

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

struct GroupMembershipHooks {
    // GroupObjectHelper::findGroupByAnyName.
    ADObject (*findGroupByAnyName)(const std::string& name, bool privateGroups, const CacheOps& cacheOps) = nullptr;
    // validateUserGroup (user_group_validation.h).
    bool (*validateUserGroup)(ADObject& user, const std::vector<std::string>& groups, int nameKind,
                              CacheOps& cacheOps) = nullptr;
    // refreshGroupUsers (member_refresh.h).
    bool (*refreshGroupUsers)(ADObject& group, const CacheOps& cacheOps) = nullptr;
};

GroupMembershipHooks& groupMembershipHooks();

// The group of any name form through the installed lookup; the null handle
// when no group helper is part of the program.
ADObject findMembershipGroup(const std::string& name, bool privateGroups, const CacheOps& cacheOps);

}  // namespace vexo
