// Whether a user belongs to one of a list of groups: by primary GID, by the
// SIDs of the user's groups, and under a group's membership override.
// Channel "base.aduser".
#pragma once

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

// Names of groups, by kind.
inline constexpr int GROUP_NAMES_UNIX = 0;
inline constexpr int GROUP_NAMES_WINDOWS = 1;
inline constexpr int GROUP_NAMES_EITHER = 2;

// The user's membership is brought up to date (fetchGroups with cacheOps),
// then each group is looked up by its kind of name (any other kind finds
// nothing) and the user belongs to it when, unless skipGid, both "_Gid"
// values are equal, or when the group's SID is in the user's
// "_groupSidList" (sorted) and, for UNIX names, an overridden group
// ("_MembershipOver") lists the user's "_UnixName" in its sorted
// "_Members". Never raises VEXOException: a failure answers false.
bool internalValidateUserGroup(ADObject& user, const std::vector<std::string>& groups, int nameKind, bool skipGid,
                               CacheOps& cacheOps);
// internalValidateUserGroup with the GID rule.
bool validateUserGroup(ADObject& user, const std::vector<std::string>& groups, int nameKind, CacheOps& cacheOps);

}  // namespace vexo
