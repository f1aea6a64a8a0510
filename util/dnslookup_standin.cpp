// Stand-in bodies, replaced by the server-list work (the DNS server list,
// its sweep and health, and the lookups through it): until then one UDP
// NSLooker asks the first "dns.servers" entry, with the answer cache in
// front as the real lookups have it.
#include "util/dnslookup.h"

#include "util/dnscache.h"
#include "util/dnsutil_looker.h"
#include "util/error_util.h"
#include "util/properties.h"

#include <arpa/inet.h>

#include <atomic>
#include <memory>

namespace vexo {

namespace {

std::atomic<bool> gotReply{false};

// A UDP client for the first configured server; null when none is.
std::unique_ptr<NSLooker> firstServerLooker()
{
    Properties& props = Props();
    const std::shared_ptr<const ValueList> servers = props.getValueList("dns.servers", "");
    if (!servers || servers->empty())
        return nullptr;
    const std::shared_ptr<const ValueList> timeouts = props.getValueList("dns.udp.timeouts", "1, 2, 4");
    return std::make_unique<NSLooker>(servers->front(), timeouts ? *timeouts : ValueList{}, false);
}

}  // namespace

bool isDnsAlive() { return gotReply.load(std::memory_order_relaxed); }

HostentPtr FindHostFromDns(const std::string& name, bool useCache, bool routeCheck)
{
    if (name.empty())
        return HostentPtr();
    const in_addr_t literal = inet_addr(name.c_str());
    if (literal != INADDR_NONE) {
        auto host = std::make_shared<Hostent>();
        host->name = name;
        host->addresses.push_back(name);
        return host;
    }
    HostentPtr host;
    if (useCache && findHostRecord(name, host))
        return host;
    const std::unique_ptr<NSLooker> looker = firstServerLooker();
    if (!looker)
        return HostentPtr();
    try {
        host = looker->lookup(name, true);
    } catch (const VEXOException&) {
        return HostentPtr();
    }
    gotReply = true;
    storeHostRecord(name, host, routeCheck);
    return host;
}

int srvLookupThroughServers(const std::string& name, SrvRecordList& records, bool useCache)
{
    if (name.empty())
        return -1;
    if (useCache && findSrvRecord(name, records))
        return 1;
    const std::unique_ptr<NSLooker> looker = firstServerLooker();
    if (!looker)
        return -1;
    try {
        try {
            looker->lookupSrv(name, true, records);
        } catch (const TryAgainException&) {
            looker->setTcp(true);
            looker->lookupSrv(name, true, records);
        }
    } catch (const VEXOException&) {
        return -1;
    }
    gotReply = true;
    storeSrvRecord(name, records);
    return records.empty() ? -1 : 1;
}

HostentPtr ptrLookupThroughServers(const std::string& addressText, bool useCache)
{
    if (addressText.empty())
        return HostentPtr();
    HostentPtr host;
    if (useCache && findReverseRecord(addressText, host))
        return host;
    struct in_addr address;
    if (inet_pton(AF_INET, addressText.c_str(), &address) != 1)
        return HostentPtr();
    const std::unique_ptr<NSLooker> looker = firstServerLooker();
    if (!looker)
        return HostentPtr();
    try {
        host = looker->lookupPtr(address.s_addr, true);
    } catch (const VEXOException&) {
        return HostentPtr();
    }
    gotReply = true;
    storeReverseRecord(addressText, host);
    return host;
}

}  // namespace vexo
