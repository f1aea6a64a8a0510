#include "net/netclock.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<time_t> g_offset{0};

}  // namespace

time_t netNow() noexcept
{
    return ::time(nullptr) + g_offset.load(std::memory_order_relaxed);
}

void setNetClockOffset(time_t seconds) noexcept
{
    g_offset.store(seconds, std::memory_order_relaxed);
}

time_t netClockOffset() noexcept
{
    return g_offset.load(std::memory_order_relaxed);
}

}  // namespace vexo
