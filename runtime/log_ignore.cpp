#include "runtime/log_ignore.h"

#include <algorithm>

#include "runtime/properties.h"

namespace vexo {

bool isProgramLogIgnored(const std::string& program)
{
    const auto list = Props().getValueList("logger.program.ignore", "");
    return std::find(list->begin(), list->end(), program) != list->end();
}

}  // namespace vexo
