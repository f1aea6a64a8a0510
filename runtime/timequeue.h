// TimeQueue: a RunQueue whose tasks wait until they are due, each run under
// its own log tag, periodic tasks put back after they ran. TimedEvent turns a
// callback into such a task; postEvent schedules one on a named time queue.
// Named queues live in the registry gQueues. Product code only looks queues
// up with create = false, so in hostprobe and logbeacon nothing is found.
#pragma once

#include "runtime/runqueue.h"

#include <map>
#include <string>

namespace vexo {

class TimeQueue : public RunQueue {
public:
    TimeQueue(const std::string& name, uint32_t maxLength);

    // Inserts the task by due time (stable for equal times) after adding its
    // random delay. Never raises for fullness.
    void post(QueueAblePtr task) override;
    // Runs due tasks until now + seconds; with 0 or less at most one.
    void runQueue(int32_t seconds) override;
};

class TimedEvent : public QueueAble {
public:
    using Callback = void (*)(void*);

    TimedEvent(const std::string& queueName, const std::string& id, int64_t interval, Callback callback, void* arg,
               bool deDupable, bool periodic, time_t due);

    void run() override;
    bool isDeDupable() override;
    std::string getID() override;
    time_t getTimeout() override;
    bool isPeriodic() override;
    // Next due time: now + interval.
    void reschedule() override;

    const std::string& queueName() const noexcept { return m_queueName; }

private:
    std::string m_queueName;
    std::string m_id;
    int64_t m_interval;
    Callback m_callback;
    void* m_arg;
    bool m_deDupable;
    bool m_periodic;
    std::atomic<time_t> m_due;
};

// Schedules callback(arg) on the named time queue, due in interval seconds.
// False when no such time queue is registered or it is shutting down.
bool postEvent(const std::string& id, int64_t interval, TimedEvent::Callback callback, void* arg, bool deDupable,
               bool periodic, const std::string& queueName);

// The locked registry's class family: a standard map under a container
// base, wrapped with its own mutex.
namespace Wrapper {
class Base {
public:
    virtual ~Base() = default;
};

template <typename Inner>
class Check : public Inner {
public:
    Mutex& mutex() const noexcept { return m_mutex; }

private:
    mutable Mutex m_mutex;
};
}  // namespace Wrapper

template <typename Key, typename Value>
class Container : public Wrapper::Base, public std::map<Key, Value> {
public:
    ~Container() override = default;
};

template <typename Key, typename Value>
class Map : public Container<Key, Value> {
public:
    ~Map() override = default;
};

// Queue name to queue. The registry does not own the queues beyond
// delRunQueue, which destroys the one it removes.
using QueueRegistry = Wrapper::Check<Map<std::string, RunQueue*>>;
extern QueueRegistry gQueues;

// The queue registered under name (a TimeQueue too); with create, a new
// RunQueue(name, maxLength) when none is. Null otherwise.
RunQueue* getRunQueue(const std::string& name, bool create, uint32_t maxLength);
// As getRunQueue with a new TimeQueue; a plain RunQueue under the name gives
// null.
TimeQueue* getTimeQueue(const std::string& name, bool create, uint32_t maxLength);
// Removes the named queue, shuts it down with worker (joined; the rest runs
// in the caller) outside the registry's mutex, and destroys it.
void delRunQueue(const std::string& name, Thread* worker);

}  // namespace vexo
