// The channel every part of the PAC decoder logs on.
#pragma once

#include "runtime/log.h"

namespace vexo::pac {

inline const LoggerPtr& pacLogger()
{
    static const LoggerPtr logger = getLogger("base.pac");
    return logger;
}

}  // namespace vexo::pac
