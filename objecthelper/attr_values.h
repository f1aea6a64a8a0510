// Reading a number from an object's attribute.
#pragma once

#include <cstdint>

#include "adobject/adobject.h"

namespace vexo::objecthelper_detail {

// The attribute's first value as a 64-bit number, def when it has none.
inline int64_t int64Attr(ADObject& object, const char* name, int64_t def = 0)
{
    return object.attributeExists(name, true) ? object[name].toInt64() : def;
}

}  // namespace vexo::objecthelper_detail
