// The clock the account-state checks read: time() unless a test sets
// another.
#pragma once

#include <cstdint>

namespace vexo {

int64_t aduserNow() noexcept;
// Tests only: the function that gives the time (null: time()). Any thread.
void setAduserClock(int64_t (*clock)()) noexcept;

}  // namespace vexo
