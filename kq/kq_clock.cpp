// The process-wide clock of the authorization queries.
#include "kq/kq_clock.h"

#include <atomic>
#include <ctime>

namespace vexo::sam {

namespace {
std::atomic<int64_t (*)()> g_clock{nullptr};
}  // namespace

int64_t kqNow() noexcept
{
    auto clock = g_clock.load();
    return clock != nullptr ? clock() : static_cast<int64_t>(::time(nullptr));
}

void setKQClock(int64_t (*clock)()) noexcept { g_clock.store(clock); }

}  // namespace vexo::sam
