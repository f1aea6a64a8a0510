#include "objecthelper/hostobjecthelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

#include "adobject/entry_value.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

LoggerPtr hostLogger() { return getLogger("base.objecthelper.host"); }

// The canonical text of an IPv6 address; false when it is none.
bool canonicalIPv6(const std::string& text, std::string& out)
{
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return false;
    char buffer[46];
    if (inet_ntop(AF_INET6, &address, buffer, sizeof buffer) == nullptr)
        return false;
    out = buffer;
    return true;
}

}  // namespace

ADObject HostObjectHelper::findHostByName(const std::string& name, const CacheOps& cacheOps)
{
    return findNSSObjectByNameOrAlias(name, "_hostName", "_hostAliases", cacheOps);
}

std::string HostObjectHelper::wildcardKey(const std::string& canonical)
{
    std::vector<std::string> groups;
    splitFields(":", canonical, groups);
    std::string key;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            key += ':';
        if (i > 0 && groups[i].size() <= 3)
            key += '*';
        key += groups[i];
    }
    return key;
}

ADObject HostObjectHelper::findHostByAddr(const std::string& address, const CacheOps& cacheOps)
{
    const LoggerPtr logger = hostLogger();
    if (address.find(':') == std::string::npos)
        return findNSSObjectByName(address, cacheOps);
    std::string canonical;
    if (!canonicalIPv6(address, canonical)) {
        VEXO_LOG(logger, Logger::DEBUG, "invalid ipv6 address %s,discard wildcard try", address.c_str());
        return findNSSObjectByName(address, cacheOps);
    }
    const std::string key = wildcardKey(canonical);
    VEXO_LOG(logger, Logger::DEBUG, "Using key with wildcard (%s) to search for ipv6 hosts entry", key.c_str());
    ADObjectList found = findNSSObjectsByKeyValue(std::string(), NssKeyValues{{"_hostIpaddr", key}}, cacheOps);
    if (found && !found->empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Found %d hosts entries.", static_cast<int>(found->size()));
        for (ADObject& candidate : *found) {
            const std::string stored = entryValue(candidate, "_hostIpaddr");
            std::string storedCanonical;
            if (!canonicalIPv6(stored, storedCanonical)) {
                VEXO_LOG(logger, Logger::DEBUG, "Invalid ipv6 address (%s) got for hosts entry", stored.c_str());
                continue;
            }
            if (storedCanonical == canonical) {
                VEXO_LOG(logger, Logger::DEBUG, "Returned matched hosts entry '%s'", stored.c_str());
                return candidate;
            }
            VEXO_LOG(logger, Logger::DEBUG, "Ignore unmatched hosts entry '%s'", stored.c_str());
        }
    }
    return findNSSObjectByName(address, cacheOps);
}

}  // namespace vexo
