// The process-wide DNS server state behind net/dnswrap.h. Only the units of
// the server list, its sweeps and its reports (and their tests) include this;
// everyone else goes through the functions of net/dnswrap.h.
#pragma once

#include "net/dnswrap.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace vexo {

// Which source the list was last taken from.
enum DnsServerSource {
    DNS_SOURCE_NONE = 0,
    DNS_SOURCE_CONFIG = 1,  // the key "dns.servers"
    DNS_SOURCE_RESOLV = 2,  // "/etc/resolv.conf"
};

// Statistics only. The cache counters are bumped by lookups outside the
// lock, so all eight are atomic.
struct DnsCounters {
    std::atomic<uint32_t> totalSweeps{0};
    std::atomic<uint32_t> fastSweeps{0};
    std::atomic<uint32_t> deepSweeps{0};
    std::atomic<uint32_t> okaySweeps{0};
    std::atomic<uint32_t> failedSweeps{0};
    std::atomic<uint32_t> cacheHits{0};
    std::atomic<uint32_t> cacheMisses{0};
    std::atomic<uint32_t> dnsFlushes{0};
};

// Everything is read and written under dnsStateLock(), except the two
// atomics that isDnsAlive and resweepIfDue read without it.
struct DnsState {
    DnsSvrList serverList;       // favourite first
    std::string favoriteServer;  // "" when none
    std::atomic<bool> dnsAliveState{false};
    std::atomic<time_t> lastSweepTime{0};  // end of the last sweep; 0 never
    DnsCounters counters;
    int serverSource = DNS_SOURCE_NONE;
    std::string lastServersText;  // last non-empty "dns.servers" text seen
    time_t resolvMtime = 0;       // resolv.conf's mtime at the last stat
    time_t lastChangeCheck = 0;   // when resolv.conf was last looked at
};

// The one instance, created empty at first use and never destroyed.
DnsState& dnsState();

// Bumps a counter (relaxed; statistics only).
inline void bump(std::atomic<uint32_t>& counter)
{
    counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vexo
