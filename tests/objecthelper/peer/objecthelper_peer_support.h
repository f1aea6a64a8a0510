// What several object helper peer tests share: an object's GUID as text.
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "wire/guid.h"

namespace vexo::test {

inline std::string guidText(ADObject& object) { return guidToString(object.getGuid().bytes()); }

}  // namespace vexo::test
