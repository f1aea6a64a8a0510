// The account-control flags and directory time units the password code
// reads.
#pragma once

#include <cstdint>

namespace vexo::objecthelper_detail {

inline constexpr uint32_t PASSWORD_NEVER_EXPIRES = 0x10000;
inline constexpr uint32_t SMARTCARD_REQUIRED = 0x40000;
// Directory times count 100 ns ticks from 1601-01-01.
inline constexpr int64_t TICKS_PER_SECOND = 10000000;
inline constexpr int64_t EPOCH_OFFSET_SECONDS = 11644473600LL;

}  // namespace vexo::objecthelper_detail
