// The order of the integrated host lookup: hosts file, DNS (with search
// domains for short names), the host's own names. A DNS failure gives way to
// the local step and reaches the caller only when that step has no answer.
#include "net/dnswrap_integrated.h"

#include "net/dnslookup.h"
#include "net/dnswrap_lookup.h"
#include "runtime/log.h"
#include "runtime/properties.h"

#include <exception>

namespace vexo {

namespace {

// The DNS step; exceptions pass to the caller.
HostentPtr dnsStep(const std::string& key, bool byAddress, bool routeCheck)
{
    if (byAddress) {
        return ptrLookupThroughServers(key, true);
    }
    HostentPtr host = FindHostFromDns(key, true, routeCheck);
    if (!host && key.find('.') == std::string::npos) {
        host = SearchDomainLookup(key, true, routeCheck);
    }
    return host;
}

}  // namespace

HostentPtr IntegratedLookup(const std::string& key, bool byAddress, bool routeCheck)
{
    if (Props().getBool("dns.check.etc.hosts", true)) {
        HostentPtr host = EtcHostsLookup(key, byAddress);
        if (host) {
            return host;
        }
    } else {
        VEXO_LOG(getLogger("dns.resolver"), Logger::DEBUG,
                 "dns.check.etc.hosts is false, skipping check on /etc/hosts");
    }
    std::exception_ptr failure;
    try {
        HostentPtr host = dnsStep(key, byAddress, routeCheck);
        if (host) {
            return host;
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    HostentPtr local = LocalIFLookup(key, byAddress);
    if (!local && failure) {
        std::rethrow_exception(failure);
    }
    return local;
}

}  // namespace vexo
