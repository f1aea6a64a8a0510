// The guard every network-state operation holds while it works with records
// it read out of the controller and domain maps. A flush or purge asked for
// while any guard is open, in any thread, waits until the last one closes.
#pragma once

#include <cstdint>

namespace vexo {

class CacheAccess {
public:
    CacheAccess(bool flush, bool purge);
    ~CacheAccess();
    CacheAccess(const CacheAccess&) = delete;
    CacheAccess& operator=(const CacheAccess&) = delete;

    // Empties the controller and domain maps and the DNS answer cache.
    static void flush();
    // Drops controller records older than "domain.live.cache.refresh".
    static void purge();

    // Under NetworkState::stateLock only.
    static bool flushPending;
    static bool purgePending;
    static int32_t accessCount;

private:
    static void runPending();
};

}  // namespace vexo
