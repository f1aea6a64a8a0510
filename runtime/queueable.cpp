// Task defaults and the process-wide random start delay.

#include "runtime/runqueue.h"

#include "runtime/names_keys.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"

#include <stdlib.h>

namespace vexo {

namespace {

// The last interval seen and the delay drawn for it.
struct DelayCache {
    Mutex mutex;
    int64_t interval = 0;
    int64_t delay = 0;
};

DelayCache& delayCache()
{
    static NoDestructor<DelayCache> cache;
    return cache.get();
}

} // namespace

QueueAble::~QueueAble() = default;

bool QueueAble::isDeDupable()
{
    return false;
}

std::string QueueAble::getID()
{
    return {};
}

time_t QueueAble::getTimeout()
{
    return 0;
}

void QueueAble::setTimeout(time_t) {}

bool QueueAble::isPeriodic()
{
    return false;
}

void QueueAble::reschedule() {}

bool QueueAble::keepQueuedItem(int64_t)
{
    return false;
}

void QueueAble::setLoggingThreadName(const std::string& name)
{
    m_loggingThreadName = name;
}

std::string QueueAble::getLoggingThreadName()
{
    return m_loggingThreadName;
}

int64_t QueueAble::getRandomDelay()
{
    return 0;
}

RandomDelayQueueAble::RandomDelayQueueAble() : m_due(::time(nullptr)) {}

time_t RandomDelayQueueAble::getTimeout()
{
    return m_due.load(std::memory_order_relaxed);
}

void RandomDelayQueueAble::setTimeout(time_t due)
{
    m_due.store(due, std::memory_order_relaxed);
}

int64_t RandomDelayQueueAble::getRandomDelay()
{
    const int64_t interval = Props().getTime(PN::QUEUEABLE_RANDOM_DELAY_INTERVAL, 'm', 0);
    DelayCache& cache = delayCache();
    Lock guard(cache.mutex);
    // A negative interval ("-1") would divide by zero below: no delay.
    if (interval <= 0) {
        cache.interval = 0;
        cache.delay = 0;
        return 0;
    }
    if (interval != cache.interval) {
        cache.interval = interval;
        // random() is the process-wide serialised generator.
        cache.delay = static_cast<int64_t>(::random()) % (interval + 1);
    }
    return cache.delay;
}

} // namespace vexo
