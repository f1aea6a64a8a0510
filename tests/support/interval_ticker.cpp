/*
 * Counts SIGALRM deliveries in process-wide variables shared by the handler and the object, so two
 * tickers at once would disturb each other's count, timer and handler.
 */
#include "tests/support/interval_ticker.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace vexo::test {

namespace {

volatile sig_atomic_t gTicks = 0;
volatile sig_atomic_t gTickLimit = 0;

void onTick(int)
{
    gTicks = gTicks + 1;
    // With a period of 50 ms and a limit of 10 s the limit is 200 ticks. The handler keeps to
    // write and _exit, which are async-signal-safe.
    if (gTicks >= gTickLimit) {
        static const char message[] = "interval ticker: still waiting at the limit, giving up\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(3);
    }
}

struct timeval toTimeval(std::chrono::milliseconds ms)
{
    return {static_cast<time_t>(ms.count() / 1000), static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

}  // namespace

IntervalTicker::IntervalTicker(std::chrono::milliseconds period, std::chrono::milliseconds limit)
{
    gTicks = 0;
    gTickLimit = static_cast<sig_atomic_t>(limit / period);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onTick;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval every = {toTimeval(period), toTimeval(period)};
    setitimer(ITIMER_REAL, &every, nullptr);
}

IntervalTicker::~IntervalTicker()
{
    // The timer goes first: a SIGALRM arriving after the default action is back would end the
    // process.
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
}

int IntervalTicker::ticks() const
{
    return gTicks;
}

}  // namespace vexo::test
