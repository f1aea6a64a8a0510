// The log channel of the property file units.
#pragma once

#include "runtime/log.h"

namespace vexo::detail {

inline constexpr char kPropertiesChannel[] = "util.properties";

inline LoggerPtr propertiesLogger()
{
    return Logger::GetThreadPrivateLogger(kPropertiesChannel);
}

}  // namespace vexo::detail
