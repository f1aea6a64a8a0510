// The session data's channel, shared by its sources.
#pragma once

#include "runtime/log.h"

namespace vexo::cache_detail {

// Looked up once per thread: a cached read is cheap, a lookup by name is not.
inline const LoggerPtr& sessionLogger()
{
    static thread_local const LoggerPtr logger = getLogger("agentrix.session");
    return logger;
}

}  // namespace vexo::cache_detail
