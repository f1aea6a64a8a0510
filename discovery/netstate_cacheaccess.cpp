#include "discovery/netstate_cacheaccess.h"

#include "net/dnscache.h"
#include "runtime/log.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"

namespace vexo {

bool CacheAccess::flushPending = false;
bool CacheAccess::purgePending = false;
int32_t CacheAccess::accessCount = 0;

CacheAccess::CacheAccess(bool flush, bool purge)
{
    Lock guard(NetworkState::stateLock);
    flushPending = flushPending || flush;
    purgePending = purgePending || purge;
    if (accessCount == 0)
        runPending();
    ++accessCount;
}

CacheAccess::~CacheAccess()
{
    Lock guard(NetworkState::stateLock);
    if (--accessCount == 0)
        runPending();
}

void CacheAccess::runPending()
{
    if (flushPending)
        flush();
    if (accessCount == 0 && purgePending)
        purge();
}

void CacheAccess::flush()
{
    Lock guard(NetworkState::stateLock);
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "%s", "CacheAccess flush");
    flushPending = false;
    purgePending = false;
    NetworkState::dcMap.clear();
    NetworkState::domainMap.clear();
    FlushDnsCache();
}

void CacheAccess::purge()
{
    Lock guard(NetworkState::stateLock);
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "%s", "CacheAccess purge");
    purgePending = false;
    const long limit = Props().getTime("domain.live.cache.refresh", 's', 3600);
    const time_t now = netNow();
    for (auto it = NetworkState::dcMap.begin(); it != NetworkState::dcMap.end();) {
        if (now - it->second->pinged > limit)
            it = NetworkState::dcMap.erase(it);
        else
            ++it;
    }
}

}  // namespace vexo
