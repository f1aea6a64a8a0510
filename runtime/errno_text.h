// The system's text for an error number, as a string.
#pragma once

#include <string>

#include "runtime/osport.h"

namespace vexo {

inline std::string errnoText(int err)
{
    char buf[1024];
    safeStrerror(err, buf, sizeof(buf));
    return buf;
}

}  // namespace vexo
