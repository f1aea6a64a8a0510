// Host entries in the answer cache: their text form, the forward and reverse
// look-ups and stores, and the route check that cuts a forward answer to its
// first reachable address.
#include "net/dnscache.h"

#include "net/connectutil.h"
#include "runtime/errno_text.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "net/dns_logger.h"

#include <sys/time.h>

#include <cstdlib>
#include <list>
#include <vector>

namespace vexo {

namespace {

constexpr int DEFAULT_CONNECT_TIMEOUT = 10;
constexpr unsigned long DEFAULT_BATCH_LIMIT = 10;

std::string joinWith(const std::vector<std::string>& items, char separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += separator;
        out += items[i];
    }
    return out;
}

// The pieces of a text split at ':'; none for the empty text.
std::vector<std::string> colonList(const std::string& text)
{
    std::vector<std::string> out;
    if (!text.empty())
        splitChar(':', text, out);
    return out;
}

// Probes one address on the configured ports, in batches; true when some
// batch answered (an empty batch counts as answered, without a connection).
bool RouteCheck(const std::string& address, const ValueList& ports)
{
    Properties& props = Props();
    struct timeval timeout = {props.getTime("agentrix.tcp.connect.timeout", 's', DEFAULT_CONNECT_TIMEOUT), 0};
    const std::string limitText = props.getValue("dns.route.check.port.max");
    const unsigned long limit = limitText.empty() ? DEFAULT_BATCH_LIMIT : stringToULong(limitText.c_str());
    std::vector<int> batch;
    std::list<std::string> tried;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const long port = std::strtol(ports[i].c_str(), nullptr, 10);
        if (port > 0) {
            batch.push_back(static_cast<int>(port));
            tried.push_back(ports[i]);
        }
        if (i + 1 != ports.size() && batch.size() != limit)
            continue;
        if (batch.empty())
            return true;
        const int result = CheckIPAliveWithTimeout(address, batch, &timeout);
        if (result == 0)
            return true;
        VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "RouteCheck: Can't ping %s with ports %s, retCode=%d: %s",
                 address.c_str(), joinComma(tried).c_str(), result, errnoText(result).c_str());
        batch.clear();
    }
    return false;
}

// Keeps the first address that answers as the entry's only one. When none
// answers, every address stays, in answer order: an empty list would be
// cached as "no such host" for a host that resolves.
void CheckRoutes(const std::string& name, Hostent& host, const ValueList& ports)
{
    const std::vector<std::string> addresses = std::move(host.addresses);
    host.addresses.clear();
    for (const std::string& address : addresses) {
        if (RouteCheck(address, ports)) {
            host.addresses.push_back(address);
            VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "In dnscache.cpp, after RouteCheck succeeded, the ipaddr=%s",
                     address.c_str());
            return;
        }
    }
    host.addresses = addresses;
    VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "RouteCheck: no address of %s answered, keeping all", name.c_str());
}

void logAddressCount(const char* when, const HostentPtr& host)
{
    if (host)
        VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "In storeHostRecord, %s CheckRoutes, number of IP = %d", when,
                 static_cast<int>(host->addresses.size()));
    else
        VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "In storeHostRecord, %s CheckRoutes, value is NULL", when);
}

bool findHostEntry(const char* mark, const std::string& name, HostentPtr& host)
{
    std::string value;
    if (!ReadFromCache(mark, name, value))
        return false;
    host = DeserializeHostent(value);
    return true;
}

}  // namespace

std::string SerializeHostent(const HostentPtr& host)
{
    if (!host)
        return std::string();
    if (host->addresses.empty())
        VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "Host entry %s has no address.", host->name.c_str());
    std::string value = host->name + " " + joinWith(host->addresses, ':');
    if (!host->aliases.empty())
        value += " " + joinWith(host->aliases, ':');
    return value;
}

HostentPtr DeserializeHostent(const std::string& value)
{
    if (value.empty())
        return HostentPtr();
    std::vector<std::string> pieces;
    splitChar(' ', value, pieces);
    auto host = std::make_shared<Hostent>();
    host->name = pieces[0];
    if (pieces.size() > 1)
        host->addresses = colonList(pieces[1]);
    if (pieces.size() == 3)
        host->aliases = colonList(pieces[2]);
    return host;
}

bool findHostRecord(const std::string& name, HostentPtr& host) { return findHostEntry(DNS_CACHE_HOST, name, host); }

bool findReverseRecord(const std::string& address, HostentPtr& host)
{
    return findHostEntry(DNS_CACHE_REVERSE, address, host);
}

void storeHostRecord(const std::string& name, const HostentPtr& host, bool routeCheck)
{
    logAddressCount("before", host);
    std::string value;
    if (!routeCheck) {
        value = SerializeHostent(host);
    } else if (host && !host->addresses.empty()) {
        if (host->addresses.size() > 1) {
            // Probes run without the cache mutex: they may take seconds.
            const std::shared_ptr<const ValueList> ports = Props().getValueList("dns.route.check.port", "88 445 135");
            if (ports && !ports->empty())
                CheckRoutes(name, *host, *ports);
        }
        value = SerializeHostent(host);
    }
    logAddressCount("after", host);
    WriteToCache(DNS_CACHE_HOST, name, value);
}

void storeReverseRecord(const std::string& address, const HostentPtr& host)
{
    WriteToCache(DNS_CACHE_REVERSE, address, SerializeHostent(host));
}

}  // namespace vexo
