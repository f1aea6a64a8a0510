// Peer tests run one after the other in one process, and a sandboxed test
// body is a fork of it: it starts with whatever DNS server list, answer
// cache and controller facts the earlier tests left. Bodies that read the
// sandbox's own configuration start from a clean slate with this: the
// configuration is read again from the sandbox's files first.
#pragma once

#include "util/dnscache.h"
#include "util/dnswrap.h"
#include "util/netstate.h"
#include "util/properties.h"

#include <exception>

namespace vexo::test {

inline void freshNetworkState()
{
    Props(false, true);
    FlushDnsCache();
    NetworkState::flush();
    {
        Lock guard(NetworkState::stateLock);
        NetworkState::siteMap.clear();
    }
    NetworkState::statsLock.writeLock();
    NetworkState::dcStats.clear();
    NetworkState::statsLock.writeUnlock();
    try {
        resetDnsServers();
    } catch (const std::exception&) {
        // The body's own lookups report a DNS that does not answer.
    }
}

}  // namespace vexo::test
