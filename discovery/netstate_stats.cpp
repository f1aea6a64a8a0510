// Use statistics of controllers: what the bindings and the agent report
// after each use; failures move a controller back in later probe orders.
#include "discovery/network_agent.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_cacheaccess.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <string>
#include <vector>

namespace vexo {

DCStatPtr NetworkState::getDCStat(const std::string& server)
{
    ReaderLock guard(statsLock);
    auto it = dcStats.find(server);
    if (it != dcStats.end())
        return it->second;
    guard.upgrade();
    // The upgrade gave up the read hold first: another thread may have
    // stored a record meanwhile, and that one is kept.
    it = dcStats.find(server);
    if (it != dcStats.end())
        return it->second;
    auto stat = std::make_shared<DCStat>();
    dcStats[server] = stat;
    return stat;
}

void NetworkState::reportSuccess(const std::string& server)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST:reportSuccess: %s", server.c_str());
    if (server.empty())
        return;
    CacheAccess guard(false, false);
    const DCStatPtr stat = getDCStat(server);
    stat->lastSuccess = netNow();
    ++stat->successes;
}

void NetworkState::reportFailure(const std::string& server)
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "NST:reportFailure: %s", server.c_str());
    if (server.empty())
        return;
    CacheAccess guard(false, false);
    if (const DCInfoPtr record = internalGetDCInfo(toLower(server), false))
        record->up = false;
    const DCStatPtr stat = getDCStat(server);
    stat->lastFailure = netNow();
    ++stat->failures;
}

void NetworkState::refresh()
{
    try {
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", "NST: refresh");
        const long live = Props().getTime("domain.live.cache.refresh", 's', 3600);
        const long dead = Props().getTime("domain.dead.cache.refresh", 's', 60);
        const time_t now = netNow();
        // The records change under stateLock while searches run, so their
        // fields are read once, under the lock, before any search starts.
        struct Due {
            std::string name;
            bool dead;
            time_t swept;
        };
        std::vector<Due> domains;
        {
            Lock guard(stateLock);
            for (const auto& entry : domainMap)
                domains.push_back({entry.second->name, entry.second->dead, entry.second->swept});
        }
        for (const Due& info : domains) {
            const NetworkAgent* agent = networkAgent();
            if (agent != nullptr && agent->isShuttingDown())
                break;
            const long interval = info.dead ? dead : live;
            if (info.swept + interval >= now)
                continue;
            for (int type : {SERVICE_LDAP, SERVICE_SMB, SERVICE_NTP}) {
                SrvEntryList scratch;
                getDCsForDomain(info.name, type, scratch, 0x078, false);
            }
        }
        CacheAccess purge(false, true);
    } catch (const std::exception&) {
        // The remaining domains wait for the next run.
    }
}

}  // namespace vexo
