// The background task that empties every object cache of the agent, posted
// on the time queue "bg-SECOND" after the process-wide random start delay.
#pragma once

#include <ctime>
#include <string>

#include "runtime/runqueue.h"

namespace vexo {

class FlushAllCaches : public RandomDelayQueueAble {
public:
    // Due at made (seconds since the epoch) plus the random delay.
    explicit FlushAllCaches(time_t made);
    // ADAgent::flushAllCaches on the process's agent, when there is one.
    void run() override;
    bool isDeDupable() override;
    // "FlushAllCaches".
    std::string getID() override;

    std::string id = "FlushAllCaches";
};

}  // namespace vexo
