// A user's login shell and visibility on this host, decided before the
// user is cached: the zone's verdict, the PAM lists, the authorization
// store's restricted role shell and its next access cut-off.
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

// The restricted role shell the authorization store may force.
inline constexpr const char* RESTRICTED_SHELL = "/usr/bin/elevsh";

// Decides the shell (setShellImpl) and removes "_PartialUserInfo"; a call
// nested on the same thread does nothing. notify: the change of a cached
// user is to reach the name-service caches.
void setShell(ADObject& user, bool notify, CacheOps& cacheOps);
void setShellImpl(ADObject& user, bool notify, CacheOps& cacheOps);
// setShell runs on this thread.
bool isSetShellInProgress();

}  // namespace vexo
