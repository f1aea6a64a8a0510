// The cache flags of the netgroup sources' lookups.
#pragma once

#include "cache/cacheops.h"

namespace vexo::objecthelper_detail {

// The flags of a lookup that reads the index and the cache only.
inline constexpr CacheOps CACHE_ONLY_LOOKUP = 83;

}  // namespace vexo::objecthelper_detail
