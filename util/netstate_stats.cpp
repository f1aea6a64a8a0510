// Use statistics of controllers: what the bindings and the agent report
// after each use; failures move a controller back in later probe orders.
#include "util/log.h"
#include "util/netclock.h"
#include "util/netstate.h"
#include "util/netstate_cacheaccess.h"
#include "util/string_util.h"

namespace vexo {

namespace {

LoggerPtr stateLogger()
{
    static const LoggerPtr logger = getLogger("network.state");
    return logger;
}

}  // namespace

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
    VEXO_LOG(stateLogger(), Logger::TRACE, "NST:reportSuccess: %s", server.c_str());
    if (server.empty())
        return;
    CacheAccess guard(false, false);
    const DCStatPtr stat = getDCStat(server);
    stat->lastSuccess = netNow();
    ++stat->successes;
}

void NetworkState::reportFailure(const std::string& server)
{
    VEXO_LOG(stateLogger(), Logger::DEBUG, "NST:reportFailure: %s", server.c_str());
    if (server.empty())
        return;
    CacheAccess guard(false, false);
    if (const DCInfoPtr record = internalGetDCInfo(toLower(server), false))
        record->up = false;
    const DCStatPtr stat = getDCStat(server);
    stat->lastFailure = netNow();
    ++stat->failures;
}

}  // namespace vexo
