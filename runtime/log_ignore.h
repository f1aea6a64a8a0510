// Programs whose records the logger ignores.
#pragma once

#include <string>

namespace vexo {

// True when the program name equals one of the values of the configuration
// value list "logger.program.ignore" (default: none).
bool isProgramLogIgnored(const std::string& program);

}  // namespace vexo
