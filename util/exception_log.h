// The DEBUG records that exceptions write about themselves when created.
// Internal to the exception family (util/error_util, base/ulkexcept).
#pragma once

#include <string>
#include <string_view>

namespace vexo {

// Type or module name as passed, cut before the first "Exception".
std::string_view exceptionDisplayName(std::string_view typeName) noexcept;

// "(%s) : %s (reference %s:%d rc: %d)" on "util.except", unless the type
// name is exactly "EndOfFileException".
void logBaseException(const char* file, int line, const std::string& message, const char* typeName, int rc);

// The two "Module=%s : ..." records on "base.except".
void logModuleException(const char* file, int line, const std::string& message, const char* module, int rc);

}  // namespace vexo
