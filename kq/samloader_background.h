// The background reload task of the store.
#pragma once

#include <ctime>
#include <string>

#include "runtime/runqueue.h"

namespace vexo::sam {

// The time queue the agent creates at its start.
inline constexpr const char* kBackgroundQueue = "bg-SECOND";

// One ReloadAll on the queue's worker; id "kqCacheReload: <name>
// force:<0|1> reloadFromAD:<0|1>", a newer task of the same id replaces a
// queued one.
class CacheReload : public RandomDelayQueueAble {
public:
    CacheReload(const std::string& name, time_t due, bool force, bool reloadFromDirectory);
    ~CacheReload() override;

    void run() override;
    bool isDeDupable() override;
    std::string getID() override;
    bool isPeriodic() override;
    void reschedule() override;
    bool keepQueuedItem(int64_t newDue) override;

private:
    bool m_force;
    bool m_reloadFromDirectory;
    std::string m_id;
};

}  // namespace vexo::sam
