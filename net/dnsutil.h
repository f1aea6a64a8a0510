// The library's own DNS stack: messages and records (net/dnsutil_codec.h)
// and the query client NSLooker (net/dnsutil_looker.h). The answer cache is
// net/dnscache.h, the lookups through the server list net/dnslookup.h.
#pragma once

#include "net/dnsutil_codec.h"
#include "net/dnsutil_looker.h"
