// What the user helper asks of the host configuration, which is not in the
// library yet: the PAM allow and deny lists (host_access_standin.cpp: no
// lists, everyone allowed) and the name-service cache restart
// (nscd_restart.cpp).
#pragma once

#include <string>

#include "adobject/adobject.h"

namespace vexo {

// False when the PAM allow/deny user and group lists reject the user.
bool IsUserAllowed(ADObject& user);

// Runs "/usr/share/tolvenor/bin/nscdrestart.sh" with the one argument:
// when waiting its wait status, else the started child's process id; -1
// when the script is missing or cannot be started.
int ReConfigSystemServices(const std::string& argument, bool wait);

}  // namespace vexo
