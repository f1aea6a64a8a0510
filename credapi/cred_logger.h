// The protected-credential code's channel, shared by its sources.
#pragma once

#include "runtime/log.h"

namespace vexo::credapi_detail {

inline LoggerPtr credLogger() { return Logger::GetThreadPrivateLogger("credapi.protectedcred"); }

}  // namespace vexo::credapi_detail
