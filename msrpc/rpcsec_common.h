// Values shared by the RPC security providers (Kerberos, NTLM, secure channel).
#pragma once

#include "runtime/log.h"

#include <cstdint>

namespace vexo::detail {

inline constexpr uint32_t kBindFailure = 0x8001FFFF;
inline constexpr uint32_t kBadVerifier = 0x6F7;
inline constexpr uint32_t kHeaders = 24;

inline LoggerPtr rpcsecLog()
{
    return getLogger("smb.rpc.rpcsec");
}

}  // namespace vexo::detail
