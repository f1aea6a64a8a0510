// Group membership for the PAM lists and the override files, the refresh
// of the PAM lists' groups, and a uid's user name (channel
// "daemon.nss_utils"). The login decision itself, IsUserAllowed, is in
// host_access.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "objecthelper/user_group_validation.h"
#include "runtime/properties.h"

namespace vexo {

// The name equals an element, or an element holding "@" with everything
// after its first "@" upper-cased equals the Windows Kerberos name upn.
bool isUserInNameList(const ValueList& list, const std::string& name, const std::string& upn);

// Whether the user belongs to at least one of the groups (names of any
// form), cheapest test first: the primary gid (the gid before an override
// with "nss.passwd.override.gid.overridden.ignore"), then unless
// primaryOnly a group whose members this thread is expanding, the cached
// "_Members" (final when "_MembershipOver" is "TRUE"), "_MembersOvrd";
// groups without a cached member list are validated against the directory
// in one validateUserGroup call with mode (GROUP_NAMES_*). Groups not found
// are skipped (DEBUG "Group not found: %s"). Raises what the lookups raise.
bool IsUserInGroup(const ValueList& groups, ADObject& user, int mode, bool primaryOnly);

// Rebuilds now the member lists of the groups of "pam.allow.groups" and
// "pam.deny.groups"; WARN "Invalid group name %s in pam.allow or pam.deny
// property." for those not found.
void RefreshPamControlGroups();

// The name of the zone user with that uid (looked up with cacheOps), else
// of the local passwd file's entry; "" with a DEBUG record when neither
// has one or the zone user has no Unix name.
std::string GetUserNameByUid(uint32_t uid, CacheOps cacheOps);

}  // namespace vexo
