// The clock the authorization queries read: time() unless a test sets
// another.
#pragma once

#include <cstdint>

namespace vexo::sam {

int64_t kqNow() noexcept;
// Tests only: the function that gives the time (null: time()). Any thread.
void setKQClock(int64_t (*clock)()) noexcept;

}  // namespace vexo::sam
