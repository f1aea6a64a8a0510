// A cached user's password data for Unix consumers: the displayable
// maximum password age, the synchronised password hash, the shadow view,
// and the password-change times ("_maxPwdAge", "_maxPwdAgeDisplay",
// "_minPwdAge": Windows file times, -1 none; "_maxPwdAgeDisplay" -2 for a
// password that never expires).
#pragma once

#include <cstdint>
#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

class VexoCache;

// "_maxPwdAgeDisplay" := "_maxPwdAge" (else -1) when it has no value.
void ensureMaxPwdAgeDisplay(ADObject& object);
// The Unix password hash kept for the user ("_AltPasswordHash", else the
// source "_PwSync" names); hash is assigned only when one is found.
void getPasswordHash(ADObject& object, std::string& hash);
// "_userPassword" and the seven "_shadow*" values, unless
// "_shadowLastChange" is set already; written back to the object's cache
// with cacheOps 0x02.
void setShadowAttributes(ADObject& object, CacheOps& cacheOps);

// The password steps of a user's preparation: the PSO's values, then the
// expiry and earliest-change times.
void preparePasswordTimes(ADObject& user);
// After a log-in or password change: the password expires in
// secondsToExpiry (-1 never; below -1 unknown). Stored into cache when given.
void updatePasswordTimes(ADObject& user, VexoCache* cache, int32_t secondsToExpiry);
// The times from the PAC of an S4U2Self ticket for the user; when that
// cannot be had, the display value is settled (and with
// "agentrix.unknown.password.expire" the password taken as never expiring)
// and the user written back to its cache.
void refreshPwdTimes(ADObject& user);

}  // namespace vexo
