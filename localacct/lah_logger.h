// The channel the local account handler logs on, "base.lah".
#pragma once

#include "runtime/log.h"

namespace vexo::localacct {

inline LoggerPtr lahLogger() { return getLogger("base.lah"); }

}  // namespace vexo::localacct
