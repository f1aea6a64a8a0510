// The lookups that walk the server list: forward host names, SRV records and
// PTR names, each with the answer cache in front, and the alive state they
// and the cache's reload consult.
#include "net/dnslookup.h"

#include "net/dnscache.h"
#include "net/dnsutil_looker.h"
#include "net/dnswrap_state.h"
#include "runtime/error_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vexo {

namespace {

// A dotted IPv4 literal (the all-ones address excepted) answers itself.
HostentPtr literalHost(const std::string& name)
{
    if (::inet_addr(name.c_str()) == INADDR_NONE)
        return nullptr;
    auto host = std::make_shared<Hostent>();
    host->name = name;
    host->addresses.push_back(name);
    return host;
}

}  // namespace

bool isDnsAlive()
{
    return dnsState().dnsAliveState.load();
}

HostentPtr FindHostFromDns(const std::string& name, bool useCache, bool routeCheck)
{
    if (name.empty())
        return nullptr;
    if (HostentPtr literal = literalHost(name))
        return literal;
    DnsCounters& counters = dnsState().counters;
    if (useCache) {
        HostentPtr cached;
        if (findHostRecord(name, cached)) {
            bump(counters.cacheHits);
            return cached;
        }
        bump(counters.cacheMisses);
    }

    DnsServers servers(false, false);
    for (NSLookerPtr looker = servers.firstLooker(); looker; looker = servers.nextLooker()) {
        try {
            HostentPtr answer = looker->lookup(name, true);
            servers.recordResult(*looker);
            if (answer) {
                storeHostRecord(name, answer, routeCheck);
                return answer;
            }
        } catch (const VEXOException& e) {
            servers.recordFailure(*looker, e);
        }
    }
    servers.sweepIfNoAnswer();
    storeHostRecord(name, nullptr, routeCheck);
    return nullptr;
}

int srvLookupThroughServers(const std::string& name, SrvRecordList& records, bool useCache)
{
    if (name.empty())
        return -1;
    DnsCounters& counters = dnsState().counters;
    if (useCache) {
        if (findSrvRecord(name, records)) {
            bump(counters.cacheHits);
            return 1;
        }
        bump(counters.cacheMisses);
    }

    DnsServers servers(false, false);
    for (NSLookerPtr looker = servers.firstLooker(); looker; looker = servers.nextLooker()) {
        // Two attempts per client: empty records ask the same server again,
        // a truncated reply asks it again over TCP.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                looker->lookupSrv(name, true, records);
                servers.recordResult(*looker);
                if (!records.empty()) {
                    storeSrvRecord(name, records);
                    return 1;
                }
            } catch (const TryAgainException& e) {
                servers.recordFailure(*looker, e);
                looker->setTcp(true);
            } catch (const VEXOException& e) {
                servers.recordFailure(*looker, e);
                break;
            }
        }
    }
    servers.sweepIfNoAnswer();
    storeSrvRecord(name, records);
    return -1;
}

HostentPtr ptrLookupThroughServers(const std::string& addressText, bool useCache)
{
    if (addressText.empty())
        return nullptr;
    DnsCounters& counters = dnsState().counters;
    if (useCache) {
        HostentPtr cached;
        if (findReverseRecord(addressText, cached)) {
            bump(counters.cacheHits);
            return cached;
        }
        bump(counters.cacheMisses);
    }

    // An invalid text gives the all-ones address, which is asked as it is.
    uint32_t address = ::inet_addr(addressText.c_str());
    DnsServers servers(false, false);
    NSLookerPtr looker = servers.firstLooker();
    while (looker) {
        try {
            // The first server that replies decides, even with no name.
            HostentPtr result = looker->lookupPtr(address, true);
            servers.recordResult(*looker);
            storeReverseRecord(addressText, result);
            return result;
        } catch (const VEXOException& e) {
            servers.recordFailure(*looker, e);
            looker = servers.nextLooker();
        }
    }
    servers.sweepIfNoAnswer();
    storeReverseRecord(addressText, nullptr);
    return nullptr;
}

}  // namespace vexo
