// A process that takes signals all the time, as hosts with a profiler, an
// interval timer or busy children do: SIGALRM every `period` from an
// interval timer, caught by a SA_RESTART handler. A wait that the signals
// stretch for ever would hold its test until CTest's time-out; after
// `limit` the handler ends the process instead (status 3, which
// runInChild reports as a failure). For a forked child only: the timer and
// the handler are the process's.
#pragma once

#include <chrono>

namespace vexo::test {

class IntervalTicker {
public:
    IntervalTicker(std::chrono::milliseconds period, std::chrono::milliseconds limit);
    ~IntervalTicker();  // stops the timer
    IntervalTicker(const IntervalTicker&) = delete;
    IntervalTicker& operator=(const IntervalTicker&) = delete;

    // Signals taken so far.
    int ticks() const;
};

}  // namespace vexo::test
