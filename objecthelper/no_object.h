// The empty object handle the helpers answer with when there is nothing.
#pragma once

#include "adobject/adobject.h"

namespace vexo::objecthelper_detail {

inline ADObject noObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace vexo::objecthelper_detail
