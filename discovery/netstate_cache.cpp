// The read side of the controller facts: lookups, freshness with background
// reloads on "bg-MAIN", the one writer of dcMap entries, and flush requests.
#include "runtime/log.h"
#include "runtime/names_markers.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_cacheaccess.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"


namespace vexo {

namespace {


// "agentrix.udp.timeout": its leading integer, 15 when unset.
double udpTimeout()
{
    return static_cast<double>(Props().getInt("agentrix.udp.timeout", 15));
}

}  // namespace

DCInfoPtr NetworkState::getDCInfo(const std::string& name, bool sync)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST: getDCInfo: %s (sync=%d)", name.c_str(), sync ? 1 : 0);
    CacheAccess guard(false, false);
    const std::string lower = toLower(name);
    DCInfoPtr record = internalGetDCInfo(lower, true);
    if (sync && (!record || !record->up))
        record = SniffDC(lower, "", udpTimeout());
    return record;
}

DCInfoPtr NetworkState::internalGetDCInfo(const std::string& name, bool peek)
{
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "NST: cache peek %s", name.c_str());
    Lock guard(stateLock);
    const auto it = dcMap.find(name);
    if (it == dcMap.end()) {
        VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", "NST: cache miss");
        return {};
    }
    DCInfoPtr record = it->second;
    if (peek)
        return record;
    const long limit = record->up ? Props().getTime("dc.live.cache.refresh", 's', 3600)
                                  : Props().getTime("dc.dead.cache.refresh", 's', 60);
    if (netNow() - record->pinged <= limit)
        return record;
    VEXO_LOG(networkStateLogger(), Logger::TRACE, "%s", "NST: cache hit expired");
    TimeQueue* queue = getTimeQueue(MAIN_RUN_QUEUE, false, 0);
    if (queue == nullptr)
        return {};
    try {
        queue->post(std::make_shared<NetstateQuery>(name));
    } catch (const std::exception&) {
        return {};
    }
    return record;
}

void UpdateDCInfo(const DCInfoPtr& record)
{
    auto& map = NetworkState::dcMap;
    VEXO_LOG(networkStateLogger(), Logger::TRACE, map.count(record->name) == 0 ? "NST: cache insert %s" : "NST: cache update %s",
             record->name.c_str());
    map[record->name] = record;
}

void NetworkState::flush()
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "%s", "NetworkState::flush");
    CacheAccess guard(true, false);
}

void NetworkState::flushDC(const std::string& name)
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "NetworkState::flushDC: %s", name.c_str());
    CacheAccess guard(true, false);
}

NetstateQuery::NetstateQuery(const std::string& name)
    : m_name(name), m_id("netStateQuery:" + name), m_created(netNow())
{
}

void NetstateQuery::run()
{
    VEXO_LOG(networkStateLogger(), Logger::DEBUG, "Async netstate reload for %s", m_name.c_str());
    NetworkState::SniffDC(m_name, "", udpTimeout());
}

}  // namespace vexo
