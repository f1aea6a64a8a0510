// Waits in tests: each has a deadline, and when it passes the failure says
// what was awaited and what was seen instead, so a lost wake-up fails
// quickly and legibly rather than hanging until CTest's time-out.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <functional>
#include <string>

namespace vexo::test {

// Far beyond any wait of a passing run (sanitizers included), well inside
// CTest's time-out.
inline constexpr std::chrono::seconds kWaitDeadline{60};

inline std::chrono::steady_clock::time_point waitDeadline()
{
    return std::chrono::steady_clock::now() + kWaitDeadline;
}

// Polls done, yielding in between, until it holds or the deadline passes.
// On time-out the result names what was awaited and what seen() reports.
inline ::testing::AssertionResult spinUntil(const std::string& awaited, const std::function<bool()>& done,
                                            const std::function<std::string()>& seen = {})
{
    const auto until = waitDeadline();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            const std::string what = seen ? seen() : std::string("the condition still false");
            return ::testing::AssertionFailure()
                   << "waited " << kWaitDeadline.count() << " s for " << awaited << "; saw " << what;
        }
        ::sched_yield();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vexo::test
