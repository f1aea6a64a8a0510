// The clock the credential store reads: time() unless a test sets another.
#pragma once

#include <cstdint>

namespace vexo {

int64_t credStoreNow() noexcept;
// Tests only: the function that gives the time (null: time()). Any thread.
void setCredStoreClock(int64_t (*clock)()) noexcept;

}  // namespace vexo
