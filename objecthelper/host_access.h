// What the user helper asks of the host configuration: the PAM allow and
// deny lists (host_access.cpp; the membership tests behind them are in
// nss_utils.h), and the name-service cache restart (hostconfig/nscd.h).
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "hostconfig/nscd.h"

namespace vexo {

// False when the PAM lists reject the user (channel "daemon.nss_utils").
// With "pam.allow.users" or "pam.allow.groups" set, only the users they
// name or the members of their groups are allowed, and the deny lists are
// not read; otherwise "pam.deny.users" and the members of
// "pam.deny.groups" are rejected. All four empty: everyone is allowed. A
// failing membership test rejects; the user's Windows Kerberos name is
// read before (a failure there passes to the caller).
bool IsUserAllowed(ADObject& user);

}  // namespace vexo
