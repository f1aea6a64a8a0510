// Waiting for the clock to start a new second. The network clock counts whole
// seconds: a record stamped now is exactly as old as a test says to a check
// that reads the clock a moment later only when no second ends in between,
// which starting at a fresh second makes sure of.
#pragma once

#include <chrono>
#include <ctime>
#include <thread>

namespace vexo::test {

// Returns just after the clock's seconds count has moved on.
inline void atFreshSecond()
{
    const time_t now = ::time(nullptr);
    while (::time(nullptr) == now)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace vexo::test
