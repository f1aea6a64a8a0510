// The cache flags of the lookups that serve the cached copy alone.
#pragma once

#include "cache/cacheops.h"

namespace vexo::objecthelper_detail {

// Read, cache only, prepare fixed: the cached copy while the directory
// cannot be reached.
inline constexpr CacheOps DISCONNECTED_OPS = 0x51;

}  // namespace vexo::objecthelper_detail
