// The user entry points: one user object by Unix id, Unix name, AD name
// (SAM name, DOMAIN<separator>name, user principal name) or any of these.
// They answer a null handle (nothing found), an empty object (not found) or
// an object, which is a negative entry when it carries "_negativeResponse"
// (with an agent, bits 0x01 and 0x02 of cacheOps set, a miss is remembered).
// Channel "base.objecthelper.user".
#pragma once

#include <cstdint>
#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

ADObject findUserByUID(uint32_t uid, CacheOps& cacheOps);
// storeNegative: a miss may be remembered.
ADObject findUserByUnixName(const std::string& name, CacheOps& cacheOps, bool storeNegative);
// createForeign: a user of a one-way trusted domain may be built;
// unixOnly: only users with a Unix name count.
ADObject findUserByADName(const std::string& name, CacheOps& cacheOps, bool createForeign, bool unixOnly);
// A name without "@" or an NTLM separator is tried as a Unix name first.
ADObject findUserByName(const std::string& name, CacheOps& cacheOps, bool allowForeign, bool unixOnly);

// A handle that holds an object with attributes (or a stored image).
bool hasObject(const ADObject& object);
// The object is a negative entry.
bool isNegativeEntry(ADObject& object);

}  // namespace vexo
