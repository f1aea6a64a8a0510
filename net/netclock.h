// The network layer's "now" in whole seconds: DNS cache stamps and ages,
// server-list retry times and task creation times all read it, so a test can
// move them all at once by shifting the clock instead of waiting.
#pragma once

#include <ctime>

namespace vexo {

// time(nullptr) plus the offset.
time_t netNow() noexcept;

// Tests only: the offset added to netNow() (0 at start). Any thread.
void setNetClockOffset(time_t seconds) noexcept;
time_t netClockOffset() noexcept;

}  // namespace vexo
