// The process's memory of domains, controllers, sites and controller health.
// Every operation is a static member of NetworkState; there are no
// instances. Messages go to the channel "network.state".
#pragma once

#include "util/dcinfo.h"
#include "util/mutex.h"
#include "util/netstate_model.h"
#include "util/rwlock.h"

#include <map>
#include <string>

namespace vexo {

class NetworkState {
public:
    NetworkState() = delete;

    // Whether the configuration forbids using the domain.
    static bool isDomainBlocked(const std::string& domain);

    // What is known of the controller `name` (any letter case). With sync a
    // controller that is not known or is down may be probed; without it an
    // unknown controller gives an empty pointer and no traffic.
    static DCInfoPtr getDCInfo(const std::string& name, bool sync);

    // Which services of a controller that answered its LDAP ping are
    // reachable from here: UDP and TCP Kerberos, LDAP, GC, kpasswd, SMB
    // (ports and a negotiate) and, for time servers, SNTP. Replaces
    // record->blockedServices with the bits of the services that did not
    // answer. address is the dotted IPv4 text the controller answered at.
    static void ProbePorts(const DCInfoPtr& record, const std::string& address);

    // The calling thread's context, made on first use.
    static ThreadContext& threadContext();
    // The text report of the whole state.
    static std::string dumpState();

    // Process-wide state. The maps order their keys byte by byte. Lock
    // order: stateLock, then statsLock.
    static std::map<std::string, DCInfoPtr> dcMap;          // stateLock
    static std::map<std::string, DCStatPtr> dcStats;        // statsLock
    static std::map<std::string, DomainInfoPtr> domainMap;  // stateLock
    static std::map<std::string, SiteEntry> siteMap;        // stateLock
    static Mutex stateLock;
    static ReaderWriterLock statsLock;
};

}  // namespace vexo
