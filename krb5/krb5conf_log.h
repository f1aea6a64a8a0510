// The log channel of the krb5.conf units, "base.kerberos.krb5conf".
#pragma once

#include "runtime/log.h"

namespace vexo {

const LoggerPtr& krb5confLogger();

}  // namespace vexo
