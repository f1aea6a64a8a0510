// A time queue registered under its name while this lives, in place of any
// the product would make; tests read its tasks in place. The registry never
// frees the queues it makes itself, so tests that need one use this.
#pragma once

#include <string>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/timequeue.h"

namespace vexo::test {

class QueueProbe : public TimeQueue {
public:
    explicit QueueProbe(const std::string& name = "bg-SECOND") : TimeQueue(name, 0), m_name(name)
    {
        Lock lock(gQueues.mutex());
        gQueues[m_name] = this;
    }
    ~QueueProbe() override
    {
        Lock lock(gQueues.mutex());
        gQueues.erase(m_name);
    }
    QueueProbe(const QueueProbe&) = delete;
    QueueProbe& operator=(const QueueProbe&) = delete;

    std::vector<QueueAblePtr> tasks()
    {
        Lock lock(m_mutex);
        return {m_tasks.begin(), m_tasks.end()};
    }
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const QueueAblePtr& task : tasks())
            out.push_back(task->getID());
        return out;
    }

private:
    std::string m_name;
};

}  // namespace vexo::test
