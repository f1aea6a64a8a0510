// What the enumeration units of ExtSchema share: their channel, the cache
// operations of a walk, and the names a type goes by.
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"
#include "runtime/log.h"

namespace vexo::walk {

// Enumeration, next pages and the objects handed out.
inline constexpr CacheOps ENUMERATION_OPS = 7;
// The searches that fill the cache.
inline constexpr CacheOps POPULATE_OPS = 0;
inline constexpr int SCOPE_SUBTREE = 2;

// The calling thread's logger, looked up once per thread: the walk asks for
// it for every entry.
inline const LoggerPtr& schemaLogger()
{
    static thread_local const LoggerPtr logger = getLogger("base.schema");
    return logger;
}

inline ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

// The category an enumerated type's object is handed out as: "" for 3 and
// for anything outside 0-26.
inline std::string enumerationCategory(DSObjectType type)
{
    if (type == DS_NONE || type < DS_USER || type > DS_AUTOMOUNT_MAP)
        return std::string();
    return cacheCategoryName(type);
}

// The first value of "_dn", "" without one.
inline std::string dnOf(const ADObject& object) { return entryValue(object, "_dn"); }

}  // namespace vexo::walk
