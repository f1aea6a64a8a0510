// Log channels several Kerberos units share: the keytab units'
// "base.kerberos.keytab", and "base.kerberos.wrap" of the context and
// keytab wrappers and the layer's address and configuration checks.
#pragma once

#include "runtime/log.h"

namespace vexo {

inline constexpr char KEYTAB_CHANNEL[] = "base.kerberos.keytab";
inline constexpr char KERB_WRAP_CHANNEL[] = "base.kerberos.wrap";

inline LoggerPtr keytabLogger() { return getLogger(KEYTAB_CHANNEL); }

}  // namespace vexo
