// The empty object handle the cache's sources answer with when they have
// nothing to give.
#pragma once

#include "adobject/adobject.h"

namespace vexo::cache_detail {

inline ADObject nullObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace vexo::cache_detail
