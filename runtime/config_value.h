// A configuration value read under the properties' lock ("" when unset).
#pragma once

#include "runtime/mutex.h"
#include "runtime/properties.h"

#include <string>

namespace vexo::detail {

inline std::string configValue(const std::string& key)
{
    Properties& props = Props();
    Lock guard(props.mutex());
    return props.get(key, "");
}

}  // namespace vexo::detail
