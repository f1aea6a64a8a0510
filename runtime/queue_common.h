// The log channel and the clock of the run and time queue units.
#pragma once

#include "runtime/log.h"

#include <ctime>

namespace vexo::detail {

inline LoggerPtr queueLogger()
{
    return Logger::GetThreadPrivateLogger("util.runqueue");
}

inline time_t queueNow()
{
    return ::time(nullptr);
}

}  // namespace vexo::detail
