// Field offsets of the SMB1 header shared by the SMB1 packet units (from
// the start of the message buffer, the 4-byte session header included).
#pragma once

#include <cstdint>

namespace vexo::smb1 {

inline constexpr uint32_t kStatusAt = 9;
inline constexpr uint32_t kTidAt = 28;
inline constexpr uint32_t kUidAt = 32;
inline constexpr uint32_t kWordCountAt = 36;
// AndXCommand of the last command of a chain.
inline constexpr uint8_t kNoAndX = 0xFF;

}  // namespace vexo::smb1
