// What the membership tests read: the values of an attribute, and the time
// queue "bg-SECOND" on which member refreshes are posted.
#pragma once

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "runtime/timequeue.h"

namespace vexo::test {

inline std::vector<std::string> values(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, false))
        return {};
    return {object[name].m_values.begin(), object[name].m_values.end()};
}

// The time queue "bg-SECOND", registered while this lives; the tasks posted
// stay queued (nothing runs them) and are read in place.
class RefreshQueue : public TimeQueue {
public:
    RefreshQueue() : TimeQueue("bg-SECOND", 0)
    {
        Lock lock(gQueues.mutex());
        gQueues["bg-SECOND"] = this;
    }
    ~RefreshQueue() override
    {
        Lock lock(gQueues.mutex());
        gQueues.erase("bg-SECOND");
    }
    RefreshQueue(const RefreshQueue&) = delete;
    RefreshQueue& operator=(const RefreshQueue&) = delete;

    std::vector<std::string> ids()
    {
        Lock lock(m_mutex);
        std::vector<std::string> out;
        for (const QueueAblePtr& task : m_tasks)
            out.push_back(task->getID());
        return out;
    }
};

}  // namespace vexo::test
