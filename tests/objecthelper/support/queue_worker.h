// The worker of a time queue as a process that runs background work keeps
// one: it runs the queue's due tasks, a second's span at a time, until the
// queue shuts down (delRunQueue interrupts and joins it).
#pragma once

#include "runtime/error_util.h"
#include "runtime/timequeue.h"

namespace vexo::test {

inline void* timeQueueWorker(void* queue)
{
    auto* timeQueue = static_cast<TimeQueue*>(queue);
    while (!timeQueue->isShuttingDown()) {
        try {
            timeQueue->runQueue(1);
        } catch (const VEXOException&) {
            // Interrupted: shutting down, or a wake-up to look again.
        }
    }
    return nullptr;
}

}  // namespace vexo::test
