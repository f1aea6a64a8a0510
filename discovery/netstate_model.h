// The records the network state shares besides DCInfo: what is known of a
// domain (DomainInfo), a controller's use statistics (DCStat), the sites of a
// forest (SiteEntry), the saved controller list of a domain (DCPairList) and
// the per-thread context.
#pragma once

#include "discovery/dcinfo.h"
#include "runtime/log.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace vexo {

class ADObject;

struct DomainInfo {
    std::string name;     // lower-case; the domain map key
    DCInfoPtr gc;         // last selected controller with the GC flag
    DCInfoPtr kdc;        // ... with the KDC flag ("dc" in the report)
    DCInfoPtr ldap;       // ... with the LDAP flag
    DCInfoPtr smb;        // last LDAP controller selected for SMB
    DCInfoPtr timeServer; // ... with the time-server flag
    std::string nbDomain;
    std::string forest;
    bool dead = false;    // the last search found no usable controller
    time_t swept = 0;     // when the domain was last searched
};
using DomainInfoPtr = std::shared_ptr<DomainInfo>;

// Use statistics; reports from several threads land in the same record.
struct DCStat {
    std::atomic<int32_t> successes{0};
    std::atomic<time_t> lastSuccess{0};  // 0: never
    std::atomic<int32_t> failures{0};
    std::atomic<time_t> lastFailure{0};  // 0: never
};
using DCStatPtr = std::shared_ptr<DCStat>;

struct SiteEntry {
    std::string preferredSite;
    std::string subnetSite;
};

// Per service type: a controller that serves it and a writable one.
struct DCPairList : std::array<std::pair<std::string, std::string>, SERVICE_TYPE_COUNT> {
    // Sets `first` when force is set or it is empty; then, only for a
    // writable controller, `second` by the same rule.
    void update(int serviceType, const std::string& controller, bool writable, bool force);
};

struct ThreadContext {
    std::map<std::string, std::string> forcedKdcs;  // upper-case domain -> KDC host
    bool checkForcedKdc = false;
    bool inBulkFetch = false;
    bool inAutoZonePopulate = false;
    bool setShellInProgress = false;
    int32_t populateOptions = 0;
    int32_t disconnectCount = 0;
    bool inBackgroundRefresh = false;
};

// The search for trust objects.
inline constexpr const char* TRUST_SEARCH_FILTER = "(objectCategory=trustedDomain)";
extern const char* const TRUST_SEARCH_ATTRIBUTES[];

// The network state's log channel, "network.state".
LoggerPtr networkStateLogger();

// The settings values "site" and "subnetsite"; empty when missing.
std::string siteSetting();
std::string subnetSiteSetting();
// The elements separated by ", ".
std::string joinList(const std::list<std::string>& items);
// A Domain-DNS object's dotted domain name (lower-case), else its "cn"
// upper-cased, else "".
std::string domainNameOf(ADObject& object);

}  // namespace vexo
