// The answer cache: reads with expiry and background reload, writes with
// negative entries, flush, dump, and the DNS-up flag.
#include "net/dnscache.h"

#include "net/dnscache_store.h"
#include "runtime/log.h"
#include "runtime/names_markers.h"
#include "net/netclock.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "net/dns_logger.h"

#include <atomic>
#include <exception>

namespace vexo {

const char* const DNS_CACHE_HOST = "H";
const char* const DNS_CACHE_REVERSE = "R";
const char* const DNS_CACHE_SRV = "S";

namespace dnscache {

CacheState& state()
{
    static NoDestructor<CacheState> cache;
    return cache.get();
}

std::string cacheKey(const char* mark, const std::string& name) { return std::string(mark) + toLower(name); }

int64_t ageOf(const DnsCacheRecord& record) { return static_cast<int64_t>(netNow() - record.stamp); }

}  // namespace dnscache

namespace {

std::atomic<bool> dnsUp{true};

constexpr int DEFAULT_CACHE_TIMEOUT = 300;
constexpr int64_t ALWAYS_EXPIRED = -1;

// True when a reload task for the key went onto the "bg-MAIN" time queue.
bool queueReload(const std::string& key)
{
    TimeQueue* queue = getTimeQueue(MAIN_RUN_QUEUE, false, 0);
    if (queue == nullptr)
        return false;
    try {
        queue->post(std::make_shared<DnsCacheQuery>(key));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int64_t getDnsCacheTimeout()
{
    Properties& props = Props();
    if (!props.getValue("dns.cache.timeout").empty())
        return props.getTime("dns.cache.timeout", 's', DEFAULT_CACHE_TIMEOUT);
    return props.getTime("agentrix.dns.cache.timeout", 's', DEFAULT_CACHE_TIMEOUT);
}

bool ReadFromCache(const char* mark, const std::string& name, std::string& value)
{
    const LoggerPtr logger = detail::dnsLogger();
    const std::string key = dnscache::cacheKey(mark, name);
    dnscache::CacheState& cache = dnscache::state();
    Lock lock(cache.mutex);
    const auto found = cache.entries.find(key);
    if (found == cache.entries.end()) {
        VEXO_LOG(logger, Logger::TRACE, "DNS cache miss %s\n", key.c_str());
        return false;
    }
    value = found->second->value;
    VEXO_LOG(logger, Logger::TRACE, "DNS cache hit %s: %s\n", key.c_str(), value.c_str());
    const int64_t timeout = getDnsCacheTimeout();
    if (timeout != ALWAYS_EXPIRED && dnscache::ageOf(*found->second) <= timeout)
        return true;
    VEXO_LOG(logger, Logger::TRACE, "DNS cache hit expired\n");
    // The stale value serves while the reload is pending; without a queue
    // to reload it, the entry is dropped and the caller asks DNS itself.
    if (queueReload(key))
        return true;
    cache.entries.erase(found);
    return false;
}

void WriteToCache(const char* mark, const std::string& name, const std::string& value)
{
    const LoggerPtr logger = detail::dnsLogger();
    if (value.empty() && !Props().getBool("dns.cache.negative", true)) {
        VEXO_LOG(logger, Logger::TRACE,
                 "DNS refused to write cache for %s:\"\" . Cause: Negative DNS caching disabled in tolvenor.conf.",
                 name.c_str());
        return;
    }
    const std::string key = dnscache::cacheKey(mark, name);
    auto record = std::make_shared<DnsCacheRecord>();
    record->value = value;
    record->stamp = netNow();
    dnscache::CacheState& cache = dnscache::state();
    Lock lock(cache.mutex);
    cache.entries[key] = std::move(record);
    VEXO_LOG(logger, Logger::TRACE, "DNS write cache %s: %s\n", key.c_str(), value.c_str());
}

void FlushDnsCache()
{
    dnscache::CacheState& cache = dnscache::state();
    {
        Lock lock(cache.mutex);
        cache.entries.clear();
    }
    VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "DNS cache flushed\n");
}

std::string DumpDnsCache()
{
    std::string out = "=======DNS Cache contents==========\n";
    dnscache::CacheState& cache = dnscache::state();
    Lock lock(cache.mutex);
    for (const auto& [key, record] : cache.entries)
        out += " " + key + "=>" + record->value + "\n";
    return out;
}

void setDnsUp(bool up) { dnsUp.store(up, std::memory_order_relaxed); }

bool isDnsUp() { return dnsUp.load(std::memory_order_relaxed); }

}  // namespace vexo
