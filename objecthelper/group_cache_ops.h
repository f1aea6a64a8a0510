// The cache flags and the search scope the group sources pass.
#pragma once

#include "cache/cacheops.h"

namespace vexo::objecthelper_detail {

inline constexpr CacheOps WRITE = 0x2;
inline constexpr CacheOps DIRECTORY_ONLY = 0x200;
inline constexpr int SUBTREE = 2;

}  // namespace vexo::objecthelper_detail
