// The DNS front end of host lookups over the server list: the search-domain
// step, the name of an address as a service entry, a query client for the
// favourite server, canonical host names and the DNS state report. The
// forward, SRV and PTR lookups themselves are declared in net/dnslookup.h.
// Channel "dns.resolver".
#pragma once

#include "net/dnslookup.h"

#include <list>
#include <memory>
#include <string>

namespace vexo {

class NSLooker;
struct SrvEntry;

// A short name tried under each search domain: the "dns.search" list, else
// resolv.conf's domain and then each of its search entries. Each candidate
// goes through IntegratedLookup (by name, route check on); the first found
// entry is also cached under `name` and returned. With plainNameTried false
// the name itself is tried first. Null when nothing was found.
HostentPtr SearchDomainLookup(const std::string& name, bool plainNameTried, bool routeCheck);

// The name of a dotted IPv4 address (cache first): appends one entry (the
// lower-cased name, port, priority and weight 0) and returns 0, or returns
// -1 with the list untouched.
int FindPtrFromDns(const std::string& address, std::list<SrvEntry>& entries);

// A query client for the favourite server with the configured time-outs
// ("dns.tcp.timeout" or "dns.udp.timeouts"); null while DNS is not alive.
// Never raises: a failure marks DNS dead and gives null.
std::shared_ptr<NSLooker> getLooker(bool tcp, bool forceSweep);

// The lower-cased canonical name of a host through the process resolver
// with the route check on; "" when nothing was found.
std::string canonicalHostName(const std::string& name);

// The DNS state report: the server in use ("<unavailable>" when none can be
// had), Up or Down, the server list report and the answer cache's dump.
std::string DumpDnsState();

}  // namespace vexo
