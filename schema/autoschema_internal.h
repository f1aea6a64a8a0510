// What the auto-zone units share: the channel, the empty handle, the
// preserving cache flag, the membership setting, the list and name checks,
// the thread's allow flag held for a scope, the unsigned key reader and the
// agent's cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <strings.h>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "schema/empty_object.h"
#include "wire/guid.h"

namespace vexo {

class AutoZoneHelpers;

namespace autozone {

inline LoggerPtr logger() { return getLogger("base.schema.auto"); }

using schema::none;

// Merges what a lookup fetches with the cached attributes.
inline constexpr CacheOps PRESERVE = CACHE_OPS_PRESERVE;

// The agent reads group membership (on unless configured off).
inline bool groupMembership() { return Props().getBool("agentrix.get.group.membership", true); }

// A list setting that is present and not empty.
inline bool configured(const std::shared_ptr<const ValueList>& list) { return list && !list->empty(); }

// Names compared without regard to case.
inline bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Sets the calling thread's inAutoZonePopulate for its lifetime and clears
// it on every way out, exceptions included.
class AllowScope {
public:
    AllowScope();
    ~AllowScope();
    AllowScope(const AllowScope&) = delete;
    AllowScope& operator=(const AllowScope&) = delete;
};

// The thread's inAutoZonePopulate.
bool allowFlag();

// An unsigned key (automatic base, low 32 bits); def when absent or empty.
uint32_t unsignedKey(const char* key, uint32_t def);

// The helpers, indexes and cache of the program; null when it has none.
AutoZoneHelpers* helpers();
// The agent has a domain-controller cache (and the program the helpers).
bool hasCache();
// The helpers say the object holds its zone's required attributes (false
// without helpers).
bool hasRequiredAttrs(ADObject& object);
// The cached copy of a GUID; the empty handle without a cache.
ADObject cachedObject(const Guid& guid);
// The cached object a SID's index key leads to; the empty handle when none.
ADObject cachedBySid(const SID& sid);
// Stores or updates through the agent's cache; nothing without one.
void storeObject(ADObject& object);
void updateObject(ADObject& object);

// No object, no attributes or a negative entry.
bool isMissing(ADObject& object);

// Types 8 to 26: the NIS maps and automount.
inline bool isNisMapType(int type) { return type >= 8 && type <= 26; }

}  // namespace autozone
}  // namespace vexo
