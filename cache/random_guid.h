// A new random GUID from libuuid, for the objects the cache makes up
// (negative entries, search markers).
#pragma once

#include "wire/guid.h"

namespace vexo {

Guid randomGuid();

}  // namespace vexo
