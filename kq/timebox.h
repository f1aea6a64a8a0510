// The time box of a role: 21 bytes, one bit per hour of a week in the host's
// local time (byte (3 x weekday + hour div 8 + 1) mod 21, bit hour mod 8,
// least significant first; byte 0 holds Saturday 16:00-23:59).
#pragma once

#include <cstdint>
#include <string>

namespace vexo::sam {

constexpr std::size_t kTimeboxBytes = 21;

// True for an empty time box; false for one of another length than 21
// (nothing past its end is read); else the bit of the moment's hour.
bool timeboxPermits(const std::string& timebox, int64_t when);

}  // namespace vexo::sam
