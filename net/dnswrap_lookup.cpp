// Small front-end operations over the server list: an address's name as a
// service entry, a query client for the favourite, canonical host names.
#include "net/dnswrap_lookup.h"

#include "net/findsrv.h"
#include "net/dnsutil_looker.h"
#include "net/dnswrap.h"
#include "net/kivaddrinfo.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/string_util.h"
#include "net/dns_logger.h"

#include <netdb.h>

#include <vector>

namespace vexo {

namespace {

// Room for the packed entry of a host with many addresses and aliases.
constexpr std::size_t CANONICAL_NAME_AREA = 8196;

}  // namespace

int FindPtrFromDns(const std::string& address, std::list<SrvEntry>& entries)
{
    HostentPtr host = ptrLookupThroughServers(address, true);
    if (!host) {
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "FindPtrFromDns failed: No PTR answer");
        return -1;
    }
    SrvEntry entry;
    entry.host = toLower(host->name);
    entries.push_back(entry);
    return 0;
}

std::shared_ptr<NSLooker> getLooker(bool tcp, bool forceSweep)
{
    try {
        std::string server = FindGoodDnsServer(forceSweep);
        if (!isDnsAlive())
            return nullptr;
        return newServerLooker(server, tcp);
    } catch (const std::exception&) {
        // The sweep changes the alive state under the same lock.
        Lock guard(dnsStateLock());
        DnsAlive(false);
        return nullptr;
    }
}

std::string canonicalHostName(const std::string& name)
{
    std::vector<char> area(CANONICAL_NAME_AREA);
    struct hostent result {};
    int error = 0;
    struct hostent* host =
        resolver::GetHostByNameRouteChecked(name.c_str(), &result, area.data(), area.size(), &error);
    if (host == nullptr || host->h_name == nullptr)
        return std::string();
    return toLower(host->h_name);
}

}  // namespace vexo
