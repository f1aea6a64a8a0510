#include "runtime/timequeue.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/thread.h"
#include "runtime/thread_count.h"
#include "runtime/queue_common.h"

#include <cxxabi.h>

#include <algorithm>
#include <exception>

namespace vexo {

namespace {

// Sets the calling thread's log tag for one task and restores the previous
// one afterwards, on every path.
class ScopedLogTag {
public:
    explicit ScopedLogTag(const std::string& tag) : m_previous(Logger::setThreadLogTag(tag.c_str())) {}
    ~ScopedLogTag() { Logger::setThreadLogTag(m_previous.empty() ? nullptr : m_previous.c_str()); }
    ScopedLogTag(const ScopedLogTag&) = delete;
    ScopedLogTag& operator=(const ScopedLogTag&) = delete;

private:
    std::string m_previous;
};

} // namespace

TimeQueue::TimeQueue(const std::string& name, uint32_t maxLength) : RunQueue(name, maxLength) {}

void TimeQueue::post(QueueAblePtr task)
{
    if (m_shuttingDown.load(std::memory_order_acquire))
        throw EndOfFileException(__FILE__, __LINE__, "Queue is shutting down", -1);
    task->setLoggingThreadName(m_name + ":" + task->getID());

    Lock guard(m_mutex);
    if (doDeDup(task))
        return;

    time_t due = task->getTimeout();
    const int64_t delay = task->getRandomDelay();
    if (delay != 0) {
        due += static_cast<time_t>(delay);
        task->setTimeout(due);
        LoggerPtr logger = detail::queueLogger();
        VEXO_LOG(logger, Logger::DEBUG, "Added random delay %ld seconds to the task (ID: %s)", static_cast<long>(delay),
                 task->getID().c_str());
    }

    // Stable: after every task due at the same time.
    const auto place = std::find_if(m_tasks.begin(), m_tasks.end(),
                                    [due](const QueueAblePtr& queued) { return queued->getTimeout() > due; });
    const bool wakes = place == m_tasks.begin() || place == m_tasks.end();
    m_tasks.insert(place, std::move(task));
    // Only a new first task (or a new last one) changes what the worker
    // waits for.
    if (wakes)
        m_mutex.broadcast();
}

void TimeQueue::runQueue(int32_t seconds)
{
    const time_t end = detail::queueNow() + seconds;
    for (;;) {
        Lock guard(m_mutex);
        time_t current = detail::queueNow();
        while (!m_tasks.empty() && m_tasks.front()->getTimeout() <= current) {
            if (m_interrupted) {
                m_interrupted = false;
                guard.unLock();
                throw QueueInterrupted();
            }
            QueueAblePtr task = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unLock();
            {
                ScopedLogTag tag(task->getLoggingThreadName());
                try {
                    task->run();
                } catch (const std::exception& e) {
                    if (!m_logQueue) {
                        LoggerPtr logger = detail::queueLogger();
                        VEXO_LOG(logger, Logger::DEBUG, "unhandled exception %s", e.what());
                    }
                } catch (abi::__forced_unwind&) {
                    throw; // thread cancellation must unwind
                } catch (...) {
                    if (!m_logQueue) {
                        LoggerPtr logger = detail::queueLogger();
                        VEXO_LOG(logger, Logger::DEBUG, "Timequeue::runQueue: got unknown exception");
                    }
                }
            }
            guard.doLock();
            if (!m_shuttingDown.load(std::memory_order_acquire) && task->isPeriodic()) {
                task->reschedule();
                try {
                    post(task); // the recursive mutex is still held
                } catch (const EndOfFileException&) {
                } catch (const std::exception& e) {
                    if (!m_logQueue) {
                        LoggerPtr logger = detail::queueLogger();
                        VEXO_LOG(logger, Logger::ERROR, "Timequeue::runQueue: (post periodic) %s", e.what());
                    }
                }
            }
            task.reset();
            current = detail::queueNow();
            if (current >= end)
                break;
        }
        if (m_interrupted) {
            m_interrupted = false;
            guard.unLock();
            throw QueueInterrupted();
        }
        if (current >= end)
            return;
        time_t until = end;
        if (!m_tasks.empty())
            until = std::min(until, m_tasks.front()->getTimeout());
        waitForWork(&until);
    }
}

TimedEvent::TimedEvent(const std::string& queueName, const std::string& id, int64_t interval, Callback callback, void* arg,
                       bool deDupable, bool periodic, time_t due)
    : m_queueName(queueName), m_id(id), m_interval(interval), m_callback(callback), m_arg(arg), m_deDupable(deDupable),
      m_periodic(periodic), m_due(due)
{
}

void TimedEvent::run()
{
    m_callback(m_arg);
}

bool TimedEvent::isDeDupable()
{
    return m_deDupable;
}

std::string TimedEvent::getID()
{
    return m_id;
}

time_t TimedEvent::getTimeout()
{
    return m_due.load(std::memory_order_relaxed);
}

bool TimedEvent::isPeriodic()
{
    return m_periodic;
}

void TimedEvent::reschedule()
{
    m_due.store(detail::queueNow() + static_cast<time_t>(m_interval), std::memory_order_relaxed);
}

bool postEvent(const std::string& id, int64_t interval, TimedEvent::Callback callback, void* arg, bool deDupable,
               bool periodic, const std::string& queueName)
{
    TimeQueue* queue = getTimeQueue(queueName, false, 0);
    if (!queue)
        return false;
    auto event = std::make_shared<TimedEvent>(queueName, id, interval, callback, arg, deDupable, periodic,
                                              detail::queueNow() + static_cast<time_t>(interval));
    try {
        queue->post(event);
    } catch (const EndOfFileException&) {
        return false;
    } catch (const std::exception& e) {
        LoggerPtr logger = detail::queueLogger();
        VEXO_LOG(logger, Logger::ERROR, "postEvent: %s", e.what());
        return false;
    }
    return true;
}

} // namespace vexo
