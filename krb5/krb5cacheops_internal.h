// What the operations units share among themselves.
#pragma once

#include "runtime/log.h"

namespace vexo::krb5cacheops {

// "base.kerberos.krb5cacheops" and its "diag." companion.
LoggerPtr logger();
LoggerPtr diagLogger();

}  // namespace vexo::krb5cacheops
