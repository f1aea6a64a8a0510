// The channel the credential-cache clean-up and renewal list log on,
// "base.kerberos.krb5cache".
#pragma once

#include "runtime/log.h"

namespace vexo::agent_detail {

inline LoggerPtr krb5cacheLogger() { return getLogger("base.kerberos.krb5cache"); }

}  // namespace vexo::agent_detail
