#include "runtime/exception_log.h"

namespace vexo {

std::string_view exceptionDisplayName(std::string_view typeName) noexcept {
    const std::size_t cut = typeName.find("Exception");
    return cut == std::string_view::npos ? typeName : typeName.substr(0, cut);
}

}  // namespace vexo
