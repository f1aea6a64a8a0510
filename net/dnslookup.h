// Lookups through the process's DNS server list, with the answer cache in
// front: the forward host lookup, the SRV and PTR lookups, and the DNS-alive
// state of the list. The answer cache's background reload calls them with
// the cache bypassed.
#pragma once

#include "net/dnsutil_codec.h"

#include <string>

namespace vexo {

// Whether the server list last found a working DNS server; read without a
// lock.
bool isDnsAlive();

// Forward lookup of a host name. With useCache the answer cache is asked
// first (a negative entry answers null at once); an answer from DNS is
// stored, cut to its first reachable address when routeCheck is set. Null
// when nothing was found. An IPv4 literal answers itself.
HostentPtr FindHostFromDns(const std::string& name, bool useCache, bool routeCheck);

// SRV lookup of `name`; the records found are appended to `records`.
// 1 when records were found or the cache held an entry for the name (also a
// negative one, which adds nothing), -1 otherwise.
int srvLookupThroughServers(const std::string& name, SrvRecordList& records, bool useCache);

// Reverse lookup of a dotted IPv4 text; null when nothing was found.
HostentPtr ptrLookupThroughServers(const std::string& addressText, bool useCache);

}  // namespace vexo
