// The library's own DNS stack: messages and records (util/dnsutil_codec.h)
// and the query client NSLooker (util/dnsutil_looker.h). The answer cache is
// util/dnscache.h, the lookups through the server list util/dnslookup.h.
#pragma once

#include "util/dnsutil_codec.h"
#include "util/dnsutil_looker.h"
