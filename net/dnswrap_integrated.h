// The one host lookup of the process: /etc/hosts, then DNS (answer cache,
// server list, search domains), then the host's own names and interfaces.
// The process resolver functions, the controller probing and the
// search-domain step all come here. Channel "dns.resolver".
#pragma once

#include "net/dnsutil_codec.h"

#include <string>
#include <string_view>

namespace vexo {

// Looks key up as a host name, or with byAddress as a dotted IPv4 text.
// routeCheck cuts a DNS answer to its first reachable address. Null when
// nothing was found. A DNS failure is raised only when the local step finds
// nothing either; the hosts-file and local steps' own failures pass through.
HostentPtr IntegratedLookup(const std::string& key, bool byAddress, bool routeCheck);

// The hosts-file step: "/etc/hosts" read afresh; the first matching line
// wins. By name only lines with an IPv4 address are considered.
HostentPtr EtcHostsLookup(const std::string& key, bool byAddress);
// The hosts-file step over the file's text.
HostentPtr hostsEntryIn(std::string_view text, const std::string& key, bool byAddress);

// The local step: "localhost"/"127.0.0.1", else the own short host name
// (or, by address, one of its addresses) against the up, non-loopback
// interfaces.
HostentPtr LocalIFLookup(const std::string& key, bool byAddress);

}  // namespace vexo
