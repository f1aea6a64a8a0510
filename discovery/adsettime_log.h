// The log channel of the time synchronisation units.
#pragma once

#include "runtime/log.h"

namespace vexo::detail {

inline const LoggerPtr& adsettimeLog()
{
    static thread_local LoggerPtr logger = getLogger("base.adsettime");
    return logger;
}

}  // namespace vexo::detail
