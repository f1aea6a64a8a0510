// The store's reload on the background time queue and its deletion.
#include <errno.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "kq/samloader.h"
#include "kq/samloader_background.h"
#include "kq/samloader_log.h"
#include "kq/samloader_marker.h"
#include "kq/samreader.h"
#include "runtime/timequeue.h"

namespace vexo::sam {

// Both flags are part of the id, so a queued forced reload is not replaced by a later unforced one
// under the same name. The due time is absolute, in seconds since 1970.
CacheReload::CacheReload(const std::string& name, time_t due, bool force, bool reloadFromDirectory)
    : m_force(force),
      m_reloadFromDirectory(reloadFromDirectory),
      m_id("kqCacheReload: " + name + " force:" + (force ? "1" : "0") +
           " reloadFromAD:" + (reloadFromDirectory ? "1" : "0"))
{
    setTimeout(due);
}

CacheReload::~CacheReload() = default;

// No status is passed, so a load skipped because another one is running goes unreported.
void CacheReload::run() { front::ReloadAll(m_force, m_reloadFromDirectory, nullptr); }

bool CacheReload::isDeDupable() { return true; }

std::string CacheReload::getID() { return m_id; }

bool CacheReload::isPeriodic() { return false; }

void CacheReload::reschedule() {}

bool CacheReload::keepQueuedItem(int64_t) { return false; }

namespace front {

// Without the queue, as before the agent has created it, the request is dropped silently.
void ScheduleBGRefresh(const std::string& name, int64_t due, bool force, bool reloadFromDirectory)
{
    TimeQueue* queue = getTimeQueue(kBackgroundQueue, false, 0);
    if (queue == nullptr)
        return;
    auto task = std::make_shared<CacheReload>(name, static_cast<time_t>(due), force, reloadFromDirectory);
    VEXO_LOG(markerLogger(), Logger::DEBUG, "schedule background kq %sreload", force ? "force " : "");
    try {
        queue->post(task);
    } catch (const std::exception&) {
        // Nothing is scheduled; the next reconnection or flush asks again.
    }
}

// The file is removed and the readers are reloaded under one write lock, so no reader holding
// storeLock sees the state in between. The lock is released on both ways out, and before any
// reload starts, because loaderMutex and storeLock must not be held together.
void DeleteCache(bool reload, bool reloadFromDirectory, bool background)
{
    storeLock.writeLock();
    try {
        VEXO_LOG(markerLogger(), Logger::DEBUG, "%s", "deleting kq cache");
        const int result = unlink(kKQCachePath);
        // Saved at once, since the logging that follows may change errno. A failed unlink, for
        // example when no file exists, is only traced and the readers are still reloaded.
        const int error = errno;
        VEXO_LOG(loaderLogger(), Logger::TRACE, "SamLoader:DeleteCache %d: %d", result, error);
        SamReader::Reload();
    } catch (...) {
        storeLock.writeUnlock();
        throw;
    }
    storeLock.writeUnlock();
    if (!reload)
        return;
    // The reload is forced in both cases. In the background it is due immediately; otherwise the
    // caller waits for it.
    if (background)
        ScheduleBGRefresh("SamLoader:DeleteCache", static_cast<int64_t>(std::time(nullptr)), true,
                          reloadFromDirectory);
    else
        ReloadAll(true, reloadFromDirectory, nullptr);
}

}  // namespace front

}  // namespace vexo::sam
