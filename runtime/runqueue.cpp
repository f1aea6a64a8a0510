#include "runtime/runqueue.h"

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/thread.h"
#include "runtime/thread_count.h"
#include "runtime/queue_common.h"

#include <cstdio>
#include <stdexcept>

namespace vexo {

namespace {

constexpr int kFullPasses = 100;
constexpr long kPassStepMs = 10;
constexpr long kThrottleSleepMs = 10;

[[noreturn]] void refuseShuttingDown(const char* file, int line)
{
    throw EndOfFileException(file, line, "Queue is shutting down", -1);
}

} // namespace

RunQueue::RunQueue(const std::string& name, uint32_t maxLength) : m_name(name), m_maxLength(maxLength) {}

RunQueue::~RunQueue()
{
    // Let a thread still inside a queue operation finish first.
    Lock guard(m_mutex);
}

bool RunQueue::callerIsWorker() const
{
    Thread* worker = m_worker.load(std::memory_order_acquire);
    return worker != nullptr && worker == Thread::current() && ::pthread_equal(worker->id(), ::pthread_self()) != 0;
}

std::size_t RunQueue::size()
{
    Lock guard(m_mutex);
    return m_tasks.size();
}

bool RunQueue::isThrottling()
{
    Lock guard(m_mutex);
    return m_throttling;
}

bool RunQueue::isFullSeen()
{
    Lock guard(m_mutex);
    return m_fullSeen;
}

bool RunQueue::isInterrupted()
{
    Lock guard(m_mutex);
    return m_interrupted;
}

bool RunQueue::isEmpty()
{
    Lock guard(m_mutex);
    return m_tasks.empty();
}

bool RunQueue::isShuttingDown()
{
    return m_shuttingDown.load(std::memory_order_acquire);
}

void RunQueue::post(QueueAblePtr task)
{
    if (m_shuttingDown.load(std::memory_order_acquire))
        refuseShuttingDown(__FILE__, __LINE__);

    Lock guard(m_mutex);
    if (dynamic_cast<RandomDelayQueueAble*>(task.get()) != nullptr) {
        LoggerPtr logger = detail::queueLogger();
        VEXO_LOG(logger, Logger::DEBUG, "This RandomDelayQueueAble task (ID: %s) should post to TimeQueue, not RunQueue",
                 task->getID().c_str());
    }

    // The worker never waits for room in its own queue.
    const bool worker = callerIsWorker();
    if (!worker && m_maxLength != 0 && m_tasks.size() >= m_maxLength) {
        m_fullSeen = true;
        if (m_throttling) {
            // Wake the worker and wait with growing sleeps, 49.5 s at most.
            for (int pass = 0; pass < kFullPasses; ++pass) {
                m_mutex.broadcast();
                guard.unLock();
                Thread::sleepFor(0, kPassStepMs * pass, 0, 0);
                guard.doLock();
                // A shutdown refuses the post below: no reason to wait on.
                if (!m_throttling || m_shuttingDown.load(std::memory_order_acquire))
                    break;
            }
        }
    }

    // Shutdown may have begun after the check on entry, while this producer
    // waited for room or for the mutex; its drain may then be over already.
    // Seen clear under the mutex, the flag means the drain is still to come
    // (shutdown sets it before its first lock), so the task will run.
    if (m_shuttingDown.load(std::memory_order_acquire))
        refuseShuttingDown(__FILE__, __LINE__);

    if (!worker && m_maxLength != 0 && m_tasks.size() >= m_maxLength) {
        char text[256];
        std::snprintf(text, sizeof text, "runqueue full %ld", static_cast<long>(m_tasks.size()));
        if (m_logQueue)
            throw std::out_of_range(text);
        throw BufferFullException(__FILE__, __LINE__, text, -1);
    }

    if (!doDeDup(task)) {
        m_tasks.push_back(std::move(task));
        m_mutex.broadcast();
    }

    // Back-pressure once the queue is half full.
    if (m_maxLength != 0 && m_tasks.size() >= m_maxLength / 2) {
        m_throttling = true;
        guard.unLock();
        if (!worker)
            Thread::sleepFor(0, kThrottleSleepMs, 0, 0);
    }
}

bool RunQueue::doDeDup(const QueueAblePtr& task)
{
    if (!task->isDeDupable())
        return false;
    const std::string id = task->getID();
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if ((*it)->getID() != id)
            continue;
        if ((*it)->keepQueuedItem(static_cast<int64_t>(task->getTimeout())))
            return true;
        m_tasks.erase(it);
        if (!m_logQueue) {
            LoggerPtr logger = detail::queueLogger();
            VEXO_LOG(logger, Logger::DEBUG, "removed duplicate request %s", id.c_str());
        }
        return false;
    }
    return false;
}

void RunQueue::waitForWork(const time_t* deadline)
{
    if (threadsExist()) {
        if (deadline) {
            const struct timespec until = {*deadline, 0};
            m_mutex.wait(until);
        } else {
            m_mutex.wait();
        }
        return;
    }
    // No other thread can post: sleep out the deadline, if any.
    if (deadline) {
        const time_t left = *deadline - detail::queueNow();
        if (left > 0)
            Thread::sleep(left, 0);
    }
}

void RunQueue::runQueue(int32_t seconds)
{
    const time_t deadline = detail::queueNow() + seconds;
    if (m_worker.load(std::memory_order_acquire) == nullptr)
        m_worker.store(Thread::current(), std::memory_order_release);
    if (m_logQueue && !m_shuttingDown.load(std::memory_order_acquire) && callerIsWorker())
        Thread::changePriority(::pthread_self(), 5);

    for (;;) {
        Lock guard(m_mutex);
        if (m_fullSeen) {
            LoggerPtr logger = detail::queueLogger();
            VEXO_LOG(logger, Logger::WARN, "%s queue is full.  You may need to increase the value of %s in tolvenor.conf.",
                     m_name.c_str(), PN::LOGGER_QUEUE_SIZE.c_str());
            m_fullSeen = false;
        }
        if (m_maxLength != 0 && m_tasks.size() <= m_maxLength / 3)
            m_throttling = false;

        for (;;) {
            if (m_interrupted) {
                m_interrupted = false;
                throw QueueInterrupted();
            }
            if (!m_tasks.empty())
                break;
            if (seconds != 0) {
                waitForWork(&deadline);
                if (detail::queueNow() >= deadline)
                    return;
            } else {
                if (!threadsExist())
                    return; // nothing could ever arrive
                waitForWork(nullptr);
            }
        }

        QueueAblePtr task = std::move(m_tasks.front());
        m_tasks.pop_front();
        guard.unLock();
        try {
            task->run();
        } catch (const VEXOException& e) {
            if (!m_logQueue) {
                LoggerPtr logger = detail::queueLogger();
                VEXO_LOG(logger, Logger::DEBUG, "unhandled exception %s", e.what());
            }
        }
    }
}

void RunQueue::run()
{
    runQueue(0);
}

void RunQueue::interrupt()
{
    Lock guard(m_mutex);
    m_interrupted = true;
    m_mutex.broadcast();
}

void RunQueue::dropLast()
{
    Lock guard(m_mutex);
    if (!m_tasks.empty())
        m_tasks.pop_back();
}

void RunQueue::shutdown(Thread* worker)
{
    m_shuttingDown.store(true, std::memory_order_release);
    interrupt();
    if (worker)
        worker->join();
    {
        Lock guard(m_mutex);
        m_interrupted = false;
    }
    runQueue(-1);
}

} // namespace vexo
