// Helpers shared by the exception family's self-logging (runtime/error_util,
// runtime/ulkexcept).
#pragma once

#include <string_view>

namespace vexo {

// Type or module name as passed, cut before the first "Exception".
std::string_view exceptionDisplayName(std::string_view typeName) noexcept;

}  // namespace vexo
