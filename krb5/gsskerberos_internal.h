// What the GSSKerberos units share (internal to the Kerberos component):
// their log channel and the failure they raise, under the source name the
// SMB and RPC callers know these failures by.
#pragma once

#include <gssapi/gssapi.h>

#include <string>

#include "runtime/log.h"
#include "runtime/ulkexcept.h"

namespace vexo {

inline constexpr char GSS_KERBEROS_SOURCE[] = "../smb/utils/gsskerberos";

inline LoggerPtr gssKerberosLogger() { return getLogger("smb.util.kerberos"); }

[[noreturn]] inline void raiseGssKerberosError(int line, OM_uint32 minor, const std::string& message)
{
    throw KerberosException(static_cast<int>(minor), message, GSS_KERBEROS_SOURCE, line);
}

}  // namespace vexo
