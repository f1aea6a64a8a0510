// Background work as tasks (QueueAble, held by shared pointers) that one
// worker thread drains from a RunQueue: first in, first out, with a length
// limit, back-pressure on producers, replacement of duplicate requests and an
// orderly shutdown that runs what is left. TimeQueue, TimedEvent and the
// named-queue registry are runtime/timequeue.h.
#pragma once

#include "runtime/mutex.h"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class Thread;

class Runnable {
public:
    virtual void run() = 0;

protected:
    ~Runnable() = default;
};

namespace vexo {

// A task. Every operation but run has a default.
class QueueAble : public Runnable {
public:
    QueueAble() = default;
    virtual ~QueueAble();

    // Whether a queue replaces an equal request already waiting.
    virtual bool isDeDupable();
    // The request's identity, compared byte for byte.
    virtual std::string getID();
    // When the task is due on a time queue (seconds since the epoch).
    virtual time_t getTimeout();
    virtual void setTimeout(time_t due);
    virtual bool isPeriodic();
    // Computes the next due time of a periodic task.
    virtual void reschedule();
    // Asked of a waiting task when an equal request due at newDue arrives:
    // true keeps this one and drops the newcomer.
    virtual bool keepQueuedItem(int64_t newDue);
    // The log tag under which a time queue runs the task.
    virtual void setLoggingThreadName(const std::string& name);
    virtual std::string getLoggingThreadName();
    // Seconds added to the due time when the task is posted to a time queue.
    virtual int64_t getRandomDelay();

private:
    std::string m_loggingThreadName;
};

// A task whose start is delayed by the process-wide random delay of
// "queueable.random.delay.interval" (minutes by default). Its due time is
// the time it was made unless a subclass sets another.
class RandomDelayQueueAble : public QueueAble {
public:
    RandomDelayQueueAble();

    time_t getTimeout() override;
    void setTimeout(time_t due) override;
    // The same delay for every task of the process until the configured
    // interval changes: random() modulo (interval + 1) seconds.
    int64_t getRandomDelay() override;

private:
    std::atomic<time_t> m_due;
};

using QueueAblePtr = std::shared_ptr<QueueAble>;

class RunQueue {
public:
    // maxLength 0: unlimited.
    RunQueue(const std::string& name, uint32_t maxLength);
    // Waits for a thread still inside a queue operation; queued tasks are
    // released without running.
    virtual ~RunQueue();
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    // Queues a task. EndOfFileException "Queue is shutting down" after
    // shutdown, also when shutdown begins while the post waits (so no task
    // stays behind unrun); on a full queue, after the producer's wait,
    // BufferFullException "runqueue full <n>" (std::out_of_range with that
    // text on the log queue). The worker itself never waits for room.
    virtual void post(QueueAblePtr task);
    // With the queue's mutex held: true when the newcomer must not be queued.
    virtual bool doDeDup(const QueueAblePtr& task);
    // The worker loop: 0 runs until interrupted; otherwise until the
    // deadline now + seconds finds the queue empty (a negative value returns
    // as soon as the queue is empty). Throws QueueInterrupted when
    // interrupted.
    virtual void runQueue(int32_t seconds);
    // runQueue(0): the start routine of a worker.
    virtual void run();
    virtual void interrupt();
    // Removes the most recently queued task without running it.
    virtual void dropLast();
    virtual bool isEmpty();
    // Marks the queue shutting down, interrupts and joins worker (may be
    // null), then runs the rest in the calling thread.
    virtual void shutdown(Thread* worker);
    virtual bool isShuttingDown();

    // Marks the logger's own queue: quiet about itself, std::out_of_range
    // when full, a priority raise for its worker.
    void setLogQueue(bool logQueue) { m_logQueue = logQueue; }
    const std::string& name() const noexcept { return m_name; }
    uint32_t maxLength() const noexcept { return m_maxLength; }
    // Probes, each read under the queue's mutex.
    std::size_t size();
    bool isThrottling();
    bool isFullSeen();
    bool isInterrupted();

protected:
    // True when the calling thread is this queue's recorded worker.
    bool callerIsWorker() const;
    // Waits on the queue's condition until deadline (none: no deadline).
    // In single-threaded mode nothing can arrive: it only sleeps out the
    // deadline.
    void waitForWork(const time_t* deadline);

    std::string m_name;
    // Oldest first. A deque, so that queueing a task allocates nothing in
    // the common case beyond the task itself.
    std::deque<QueueAblePtr> m_tasks;
    Mutex m_mutex;
    bool m_interrupted = false;
    std::atomic<bool> m_shuttingDown{false};
    uint32_t m_maxLength;
    bool m_logQueue = false;
    bool m_throttling = false;
    bool m_fullSeen = false;
    std::atomic<Thread*> m_worker{nullptr};
};

}  // namespace vexo
