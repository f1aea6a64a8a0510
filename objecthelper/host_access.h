// What the user helper asks of the host configuration: the PAM allow and
// deny lists, not in the library yet (host_access_standin.cpp: no lists,
// everyone allowed), and the name-service cache restart (hostconfig/nscd.h).
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "hostconfig/nscd.h"

namespace vexo {

// False when the PAM allow/deny user and group lists reject the user.
bool IsUserAllowed(ADObject& user);

}  // namespace vexo
