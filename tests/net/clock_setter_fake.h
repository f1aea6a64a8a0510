// A clock setter that records the calls instead of changing the host clock,
// answers with chosen results, and can hold its callers at a gate so a test
// can act while a synchronisation is inside it.
//
//   vexo::test::FakeClockSetter setter;
//   vexo::test::ScopedClockSetter installed(setter);
//   setter.adjustResult = -1;             // errno EPERM
//   setter.closeGate();                   // callers wait until openGate()
//   ... setter.waitUntilEntered(); ... setter.openGate();
//   setter.adjustedCalls()
#pragma once

#include "discovery/adsettime.h"

#include <sys/time.h>
#include <sys/timex.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace vexo::test {

class FakeClockSetter : public vexo::ClockSetter {
public:
    int adjustTime(struct timex* tx) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        adjusted.push_back(*tx);
        holdAtGate(guard);
        if (adjustResult == -1)
            errno = EPERM;
        return adjustResult;
    }
    int setTimeOfDay(const struct timeval* tv) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        stepped.push_back(*tv);
        holdAtGate(guard);
        if (stepResult != 0)
            errno = EPERM;
        return stepResult;
    }

    // From now on callers wait inside the setter until openGate.
    void closeGate()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_gateClosed = true;
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_gateClosed = false;
        }
        m_changed.notify_all();
    }
    // Waits until some caller has entered the setter (at the gate or past
    // it); false when none came within the limit, which only guards a broken
    // test against hanging.
    bool waitUntilEntered(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, limit, [this] { return m_entered > 0; });
    }

    // Copies, safe while other threads call in.
    std::vector<struct timex> adjustedCalls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return adjusted;
    }
    std::vector<struct timeval> steppedCalls() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return stepped;
    }

    // Set before the calls start. -1 sets errno EPERM.
    int adjustResult = TIME_OK;
    int stepResult = 0;
    // Read directly only when no other thread calls in.
    std::vector<struct timex> adjusted;
    std::vector<struct timeval> stepped;

private:
    void holdAtGate(std::unique_lock<std::mutex>& guard)
    {
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return !m_gateClosed; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_gateClosed = false;
    std::size_t m_entered = 0;
};

// Puts a setter in place for a scope and the previous one back after.
class ScopedClockSetter {
public:
    explicit ScopedClockSetter(vexo::ClockSetter& setter) : m_previous(vexo::setClockSetter(&setter)) {}
    ~ScopedClockSetter() { vexo::setClockSetter(m_previous); }
    ScopedClockSetter(const ScopedClockSetter&) = delete;
    ScopedClockSetter& operator=(const ScopedClockSetter&) = delete;

private:
    vexo::ClockSetter* m_previous;
};

}  // namespace vexo::test
