// One message line of a command-line tool: printed on standard error and
// copied at DEBUG to the tool's channel.
#pragma once

#include "runtime/log.h"

namespace vexo {

void reportLine(const LoggerPtr& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vexo
