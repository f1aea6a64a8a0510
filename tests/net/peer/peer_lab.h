// What the network peer tests share: the lab's facts, a sandbox whose
// configuration points DNS at the lab's controller, and a clean slate.
//
// Peer tests run one after the other in one process, and a sandboxed test
// body is a fork of it: it starts with whatever DNS server list, answer
// cache and controller facts the earlier tests left. Bodies that read the
// sandbox's own configuration start from a clean slate with this: the
// configuration is read again from the sandbox's files first.
#pragma once

#include "net/dnscache.h"
#include "net/dnswrap.h"
#include "discovery/netstate.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <exception>
#include <string>

namespace vexo::test {

struct LabFacts {
    std::string domain;  // lower case
    std::string dcName;  // lower case
    std::string dcIp;
};

inline LabFacts labFacts()
{
    Lab lab = Lab::fromEnvironment();
    return {toLower(lab.domain()), toLower(lab.dcName()), lab.dcIp()};
}

// A sandbox whose configuration sends DNS to the lab's controller (its
// overlay hides the lab client's resolv.conf), with extra lines.
inline Sandbox labSandbox(const LabFacts& lab, const std::string& extra = "")
{
    Sandbox sb;
    sb.seed("/etc/tolvenor/tolvenor.conf", "dns.servers: " + lab.dcIp + "\n" + extra);
    return sb;
}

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
