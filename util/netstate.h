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

    // Forced KDCs of the calling thread (upper-cased domain -> KDC host).
    static std::string getForcedKdc(const std::string& domain);
    static void setForcedKdcCheck(bool check);
    // Empties the thread's forced KDCs; the check flag keeps its value.
    static void clearForcedKdcs();
    // Logs the choice only: selection saves the lists.
    static void saveDomainDC(const std::string& domain, const std::string& controller);
    // The favourite controller of a type from the domain's saved list ("" when
    // none or blocked); an empty domain means the joined one.
    static std::string getDCFromKset(const std::string& domain, int serviceType, bool writableOnly,
                                     bool useSystemDir);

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

// The saved list's line form: "TYPE:first,second\n" for LDAP, GC, KDC,
// KPASSWD, SMB and NTP in that order.
std::string formatDCList(const DCPairList& list);
// Fills list from the settings value "dc.<domain>" (line form or a single
// name for every slot); lines that do not fit are skipped one by one.
void getDCListFromKset(const std::string& domain, DCPairList& list, bool useSystemDir);
// The same over a value already read.
void parseDCListText(const std::string& value, DCPairList& list);

}  // namespace vexo
