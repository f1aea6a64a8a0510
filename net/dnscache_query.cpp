// The answer cache's background reload task.
#include "net/dnscache.h"

#include "net/dnscache_store.h"
#include "net/dnslookup.h"
#include "runtime/log.h"
#include "net/netclock.h"
#include "net/dns_logger.h"

using vexo::Lock;
using vexo::Logger;

namespace {

const char* const ID_PREFIX = "dnsCacheQuery:";

}  // namespace

DnsCacheQuery::DnsCacheQuery(const std::string& key) : m_key(key), m_id(ID_PREFIX + key), m_created(vexo::netNow())
{
}

bool DnsCacheQuery::isDeDupable() { return true; }

std::string DnsCacheQuery::getID() { return m_id; }

time_t DnsCacheQuery::getTimeout() { return m_created; }

void DnsCacheQuery::run()
{
    const vexo::LoggerPtr logger = vexo::detail::dnsLogger();
    if (!vexo::isDnsAlive()) {
        VEXO_LOG(logger, Logger::DEBUG, "Skipping Async cache reload because DNS is down");
        return;
    }
    VEXO_LOG(logger, Logger::DEBUG, "Async cache reload for %s", m_key.c_str());
    {
        vexo::dnscache::CacheState& cache = vexo::dnscache::state();
        Lock lock(cache.mutex);
        const auto found = cache.entries.find(m_key);
        if (found != cache.entries.end() && vexo::dnscache::ageOf(*found->second) < vexo::getDnsCacheTimeout()) {
            VEXO_LOG(logger, Logger::DEBUG, "skipping reload - cache already refreshed\n");
            return;
        }
    }
    if (m_key.empty())
        return;
    // The lookups store what they find; their results are not needed here.
    const std::string name = m_key.substr(1);
    switch (m_key[0]) {
    case 'R':
        vexo::ptrLookupThroughServers(name, false);
        break;
    case 'S': {
        vexo::SrvRecordList records;
        vexo::srvLookupThroughServers(name, records, false);
        break;
    }
    case 'H':
        vexo::FindHostFromDns(name, false, true);
        break;
    default:
        break;
    }
}
