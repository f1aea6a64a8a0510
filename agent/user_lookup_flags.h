// The cache flags of a user look-up by name and the code of its failure.
#pragma once

#include "cache/cacheops.h"

namespace vexo::agent_detail {

inline constexpr int RC_NOT_FOUND = 1008;
inline constexpr CacheOps LOOKUP_OPS = 7;

}  // namespace vexo::agent_detail
