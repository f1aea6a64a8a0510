// The log channel of the directory-object units.
#pragma once

#include "runtime/log.h"

namespace vexo {

inline LoggerPtr adobjectLogger() { return getLogger("lrpc.adobject"); }

}  // namespace vexo
