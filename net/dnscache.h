// The process-wide DNS answer cache: forward ("H"), reverse ("R") and SRV
// ("S") answers kept as short texts with the time they were written. An
// expired answer is handed out once more while a DnsCacheQuery on the
// "bg-MAIN" time queue asks DNS again; without that queue it is dropped.
// Empty answers are negative entries unless "dns.cache.negative" says no.
// Forward answers with several addresses are cut, by a TCP route check, to
// the first address that answers. Also the process-wide DNS-up flag.
// Channel "dns.resolver".
//
// Locks: the cache mutex is taken before the configuration's or a queue's
// mutex, never after; no DNS traffic and no route probe runs under it.
#pragma once

#include "net/dnsutil_codec.h"
#include "runtime/runqueue.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace vexo {

// One cached answer; an empty value is a negative entry.
struct DnsCacheRecord {
    std::string value;
    time_t stamp = 0;  // whole seconds of the network clock
};
using DnsCacheRecordPtr = std::shared_ptr<DnsCacheRecord>;

// Kind marks of the cache keys.
extern const char* const DNS_CACHE_HOST;     // "H"
extern const char* const DNS_CACHE_REVERSE;  // "R"
extern const char* const DNS_CACHE_SRV;      // "S"

// "dns.cache.timeout", else "agentrix.dns.cache.timeout" (seconds, default
// 300); -1 makes every entry expired. Read afresh on every call.
int64_t getDnsCacheTimeout();

// Copies the entry of mark + lower-cased name into `value`. True for a fresh
// entry, and for an expired one while a reload task could be queued on
// "bg-MAIN"; false for a miss, or an expired entry that is then erased.
bool ReadFromCache(const char* mark, const std::string& name, std::string& value);
// Stores or replaces the entry; an empty value only while negative caching
// is allowed.
void WriteToCache(const char* mark, const std::string& name, const std::string& value);

// "name addr1:addr2[ alias1:alias2]"; "" for null.
std::string SerializeHostent(const HostentPtr& host);
// The reverse; null for "".
HostentPtr DeserializeHostent(const std::string& value);

// Cache look-ups: true on a hit (`host` set, null for a negative entry; on
// false left alone). findSrvRecord appends the cached records with the
// queried name; a negative entry is a hit that adds nothing.
bool findHostRecord(const std::string& name, HostentPtr& host);
bool findReverseRecord(const std::string& address, HostentPtr& host);
bool findSrvRecord(const std::string& name, SrvRecordList& records);

// Stores a forward answer. With routeCheck and several addresses, the
// addresses are probed in order over TCP ("dns.route.check.port", batches
// of "dns.route.check.port.max") and the first that answers becomes the
// entry's only address (edited in `host`, which the caller returns); when
// none answers, all are kept.
void storeHostRecord(const std::string& name, const HostentPtr& host, bool routeCheck);
void storeReverseRecord(const std::string& address, const HostentPtr& host);
// Stores the SRV answer, and the forward entry (route-checked) of every
// target that came with addresses.
void storeSrvRecord(const std::string& name, const SrvRecordList& records);

// Empties the cache.
void FlushDnsCache();
// The header line, then " key=>value" per entry in key order.
std::string DumpDnsCache();

// The process-wide DNS-up flag, true at start.
void setDnsUp(bool up);
bool isDnsUp();

}  // namespace vexo

// Background reload of one cache key, queued by an expired read. It asks DNS
// with the cache bypassed; the lookups rewrite the entry themselves.
class DnsCacheQuery : public vexo::QueueAble {
public:
    explicit DnsCacheQuery(const std::string& key);

    void run() override;
    bool isDeDupable() override;    // true: a later request replaces a waiting one
    std::string getID() override;   // "dnsCacheQuery:" + key
    time_t getTimeout() override;   // the creation time: due at once

    const std::string& key() const noexcept { return m_key; }

private:
    std::string m_key;
    std::string m_id;
    time_t m_created;
};
