// The local step of the integrated lookup: localhost, and the own short host
// name with the addresses of the up, non-loopback interfaces.
#include "net/dnswrap_integrated.h"

#include "runtime/osutil.h"
#include "net/getip.h"
#include "net/inet.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

#include <vector>

namespace vexo {

HostentPtr LocalIFLookup(const std::string& key, bool byAddress)
{
    LoggerPtr logger = getLogger("dns.resolver");
    VEXO_LOG(logger, Logger::TRACE, "LocalIFLookup: looking up %s(%s) from local IF", key.c_str(),
             byAddress ? "address" : "hostname");
    const std::string wanted = toLower(key);
    if (wanted == "localhost" || wanted == "127.0.0.1") {
        auto host = std::make_shared<Hostent>();
        host->name = "localhost";
        host->addresses.push_back("127.0.0.1");
        VEXO_LOG(logger, Logger::DEBUG, "LocalIFLookup: found %s/%s", "localhost", "127.0.0.1");
        return host;
    }
    const std::string self = toLower(shortHostName());
    if (!byAddress && wanted != self) {
        VEXO_LOG(logger, Logger::TRACE, "LocalIFLookup: not found");
        return nullptr;
    }
    std::vector<InterfaceAddr> interfaces;
    GetIpv4Addresses(interfaces, IPV4_IF_UP);
    std::vector<std::string> addresses;
    addresses.reserve(interfaces.size());
    for (const InterfaceAddr& item : interfaces) {
        addresses.push_back(ipv4ToString(static_cast<uint32_t>(item.addr)));
    }
    if (byAddress) {
        for (const std::string& address : addresses) {
            if (address == wanted) {
                auto host = std::make_shared<Hostent>();
                host->name = self;
                host->addresses.push_back(address);
                VEXO_LOG(logger, Logger::DEBUG, "LocalIFLookup: found %s/%s", self.c_str(), address.c_str());
                return host;
            }
        }
        VEXO_LOG(logger, Logger::TRACE, "LocalIFLookup: not found");
        return nullptr;
    }
    if (addresses.empty()) {
        VEXO_LOG(logger, Logger::TRACE, "LocalIFLookup: not found");
        return nullptr;
    }
    auto host = std::make_shared<Hostent>();
    host->name = self;
    host->addresses = std::move(addresses);
    if (logger && logger->isLevelEnabled(Logger::DEBUG)) {
        std::string text = self;
        for (const std::string& address : host->addresses) {
            text += "/" + address;
        }
        VEXO_LOG(logger, Logger::DEBUG, "LocalIFLookup: found %s", text.c_str());
    }
    return host;
}

}  // namespace vexo
