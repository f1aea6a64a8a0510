// The log channel of the resolver units.
#pragma once

#include "runtime/log.h"

namespace vexo::detail {

inline LoggerPtr dnsLogger()
{
    return getLogger("dns.resolver");
}

}  // namespace vexo::detail
