// A "bg-MAIN" time queue registered for a test's scope whose queued tasks
// the test can see and run at once.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "runtime/timequeue.h"

namespace vexo::test {

class InspectableQueue : public TimeQueue {
public:
    using TimeQueue::TimeQueue;
    // The queued tasks' ids and due times.
    std::vector<std::pair<std::string, time_t>> tasks()
    {
        Lock lock(m_mutex);
        std::vector<std::pair<std::string, time_t>> out;
        for (const QueueAblePtr& task : m_tasks)
            out.emplace_back(task->getID(), task->getTimeout());
        return out;
    }
    // Takes the first task off the queue and runs it now.
    void runFirstNow()
    {
        QueueAblePtr task;
        {
            Lock lock(m_mutex);
            if (m_tasks.empty())
                return;
            task = m_tasks.front();
            m_tasks.pop_front();
        }
        task->run();
    }
};

class MainQueueScope {
public:
    MainQueueScope() : queue(new InspectableQueue("bg-MAIN", 0))
    {
        Lock lock(gQueues.mutex());
        gQueues["bg-MAIN"] = queue;
    }
    ~MainQueueScope() { delRunQueue("bg-MAIN", nullptr); }
    MainQueueScope(const MainQueueScope&) = delete;
    MainQueueScope& operator=(const MainQueueScope&) = delete;

    InspectableQueue* queue;
};

}  // namespace vexo::test
