// The registry of named queues.

#include "runtime/timequeue.h"

#include "runtime/log.h"
#include "runtime/queue_common.h"

namespace vexo {

namespace {

// Looks name up, creating the queue with make when create is set; created
// tells whether it did. Called with the registry's mutex held.
template <typename Make>
RunQueue* findOrCreate(const std::string& name, bool create, bool& created, Make make)
{
    created = false;
    const auto found = gQueues.find(name);
    if (found != gQueues.end())
        return found->second;
    if (!create)
        return nullptr;
    RunQueue* queue = make().release(); // owned through the registry until delRunQueue
    gQueues.emplace(name, queue);
    created = true;
    return queue;
}

} // namespace

QueueRegistry gQueues;

RunQueue* getRunQueue(const std::string& name, bool create, uint32_t maxLength)
{
    Lock guard(gQueues.mutex());
    bool created = false;
    RunQueue* queue = findOrCreate(name, create, created, [&] { return std::make_unique<RunQueue>(name, maxLength); });
    if (created) {
        LoggerPtr logger = detail::queueLogger();
        VEXO_LOG(logger, Logger::DEBUG, "Created new RunQueue %s", name.c_str());
    }
    return queue;
}

TimeQueue* getTimeQueue(const std::string& name, bool create, uint32_t maxLength)
{
    Lock guard(gQueues.mutex());
    bool created = false;
    RunQueue* queue = findOrCreate(name, create, created, [&] { return std::make_unique<TimeQueue>(name, maxLength); });
    if (created) {
        LoggerPtr logger = detail::queueLogger();
        VEXO_LOG(logger, Logger::DEBUG, "Created new TimeQueue %s", name.c_str());
    }
    return dynamic_cast<TimeQueue*>(queue);
}

void delRunQueue(const std::string& name, Thread* worker)
{
    std::unique_ptr<RunQueue> queue;
    {
        Lock guard(gQueues.mutex());
        LoggerPtr logger = detail::queueLogger();
        VEXO_LOG(logger, Logger::DEBUG, "delRunQueue %s: start. gQueues Size=%lu.", name.c_str(),
                 static_cast<unsigned long>(gQueues.size()));
        const auto found = gQueues.find(name);
        if (found == gQueues.end()) {
            VEXO_LOG(logger, Logger::DEBUG, "delRunQueue %s: Not found.", name.c_str());
            return;
        }
        VEXO_LOG(logger, Logger::DEBUG, "delRunQueue %s: Removing from gQueues", name.c_str());
        queue.reset(found->second);
        gQueues.erase(found);
    }
    // Joining the worker must not hold the registry.
    LoggerPtr logger = detail::queueLogger();
    VEXO_LOG(logger, Logger::DEBUG, "delRunQueue %s: Shutting down", name.c_str());
    queue->shutdown(worker);
    VEXO_LOG(logger, Logger::DEBUG, "delRunQueue %s: Deleting", name.c_str());
}

} // namespace vexo
