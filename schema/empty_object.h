// The empty object handle the schema units hand back for "no object".
#pragma once

#include "adobject/adobject.h"

namespace vexo::schema {

inline ADObject none() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace vexo::schema
