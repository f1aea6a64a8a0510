// The log channel of the RPC wrapper units.
#pragma once

#include "runtime/log.h"

namespace vexo::detail {

inline LoggerPtr rpcwrapLog()
{
    return getLogger("smb.rpc.rpcwrap");
}

}  // namespace vexo::detail
