// The reader front's channel, shared by its units.
#pragma once

#include "runtime/log.h"

namespace vexo::sam {

// "kq.interface".
const LoggerPtr& interfaceLogger();

}  // namespace vexo::sam
