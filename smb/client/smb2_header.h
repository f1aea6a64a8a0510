// Field offsets of the SMB2 header shared by the SMB2 packet units (from
// the start of the message buffer, the 4-byte session header included).
#pragma once

#include <cstdint>

namespace vexo::smb2 {

inline constexpr uint32_t kHeaderAt = 4;
inline constexpr uint32_t kTreeIdAt = 40;
inline constexpr uint32_t kSessionIdAt = 44;
inline constexpr uint32_t kBodyAt = kHeaderAt + 64;

}  // namespace vexo::smb2
