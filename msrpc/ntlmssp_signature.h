// The signature that opens every NTLMSSP message.
#pragma once

namespace vexo::ntlmssp {

inline constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

}  // namespace vexo::ntlmssp
