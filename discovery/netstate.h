// The process's memory of domains, controllers, sites and controller health.
// Every operation is a static member of NetworkState; there are no
// instances. Messages go to the channel "network.state".
#pragma once

#include "net/findsrv.h"
#include "discovery/dcinfo.h"
#include "runtime/mutex.h"
#include "discovery/netstate_model.h"
#include "runtime/runqueue.h"
#include "runtime/rwlock.h"

#include <map>
#include <string>
#include <unordered_map>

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

    // --- Probing ---

    // Resolves, pings and port-probes one controller. Never null; a reached
    // controller is stored in dcMap.
    static DCInfoPtr SniffDC(const std::string& name, const std::string& domain, double timeout);
    // Replaces list by the usable controllers among its entries, probed in
    // passes of growing time-outs (flags as getDCsForDomain's).
    static void SniffList(SrvEntryList& list, int flags, int serviceType, const std::string& domain);
    // Recently failed controllers last; fastest first.
    static bool FailSort(const SrvEntry& a, const SrvEntry& b);
    static bool SpeedSort(const SrvEntry& a, const SrvEntry& b);
    // The stable sorts of a whole list by those two orders: the settings
    // are read and the locks taken once per sort, not per comparison.
    static void sortByFailure(SrvEntryList& list);
    static void sortBySpeed(SrvEntryList& list);
    // The site in effect for a domain; useSaved allows the saved "site".
    static std::string getSite(const std::string& domain, bool useSaved);
    // This host's subnet site in the domain's forest.
    static std::string getSiteForDomain(const std::string& domain);
    static void clearForcedKdc(const std::string& domain);

    // --- Selection ---

    // The ordered controllers of a domain for a service (flags: 0x001 all,
    // 0x002 writable, 0x004 no probing or recording, 0x008 fresh probes,
    // 0x010 no favourite, 0x020 deep sweep and a new sweep time, 0x040 speed
    // order, 0x080 domain-wide records after the site's). Chosen controllers
    // are recorded in the domain record and the saved lists.
    static void getDCsForDomain(const std::string& domain, int serviceType, SrvEntryList& result, int flags,
                                bool useSystemDir);
    // The first usable controller, or defaultDC.
    static std::string getDCForDomain(const std::string& domain, int serviceType, bool writable,
                                      const std::string& defaultDC, bool useSystemDir);
    static std::string getPreferredSite(const std::string& domain);
    static std::map<std::string, DomainInfoPtr> getDomainMap();
    static void setForcedKdc(const std::string& domain, const std::string& kdc);

    // --- Use statistics ---

    // The controller's statistics record, made zeroed on first use.
    static DCStatPtr getDCStat(const std::string& server);
    static void reportSuccess(const std::string& server);
    // Also marks the controller's cached record down.
    static void reportFailure(const std::string& server);

    // Searches again every known domain whose last search has grown old,
    // then asks for a purge of old controller records. Never throws.
    static void refresh();

    // --- Controller cache ---

    // The cached record (peek skips the freshness test; an expired record
    // queues one background reload on "bg-MAIN").
    static DCInfoPtr internalGetDCInfo(const std::string& name, bool peek);
    // Ask for the whole state to be emptied (at once, or when the last open
    // CacheAccess guard closes).
    static void flush();
    static void flushDC(const std::string& name);
    // Logs the trusts of the joined domain, and one level below its forest
    // trusts, at DEBUG; nothing without an agent.
    static void getDomains();

    // The calling thread's context, made on first use.
    static ThreadContext& threadContext();
    // The text report of the whole state.
    static std::string dumpState();

    // Process-wide state. The maps order their keys byte by byte, except
    // dcMap and dcStats: a sweep looks up every candidate in both, so they
    // are hashed, one hash per lookup where a tree compares texts at every
    // level (dumpState prints them in key order all the same). Lock order:
    // stateLock, then statsLock.
    static std::unordered_map<std::string, DCInfoPtr> dcMap;  // stateLock
    static std::unordered_map<std::string, DCStatPtr> dcStats;  // statsLock
    static std::map<std::string, DomainInfoPtr> domainMap;  // stateLock
    static std::map<std::string, SiteEntry> siteMap;        // stateLock
    static Mutex stateLock;
    static ReaderWriterLock statsLock;
};

// Stores a record under its name; the caller holds stateLock.
void UpdateDCInfo(const DCInfoPtr& record);
// "host[:port] ..." rewritten into the probed addresses; unchanged when an
// item already is an address.
std::string HostPortNamesToIPAddrs(const std::string& text);

// The background reload of one controller record ("netStateQuery:" + name).
class NetstateQuery : public QueueAble {
public:
    explicit NetstateQuery(const std::string& name);
    void run() override;
    bool isDeDupable() override { return true; }
    std::string getID() override { return m_id; }
    time_t getTimeout() override { return m_created; }

private:
    std::string m_name;
    std::string m_id;
    time_t m_created;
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
