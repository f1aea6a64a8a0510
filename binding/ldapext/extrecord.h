// The per-handle extension record of the added handle options, kept in a
// registry keyed by the handle (the library's handle has no room for them).
// Internal to ldapext/.
#pragma once

#include "binding/ldapext/sasl/secprops.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct ldap LDAP;

namespace lx::detail {

// The synchronous call of ours (lx::result, lx::searchExtS, ...) that is
// waiting on the handle, if any: its reads are bounded by what is left.
struct WaitState {
    bool active = false;
    bool hasDeadline = false;  // false: no limit
    std::chrono::steady_clock::time_point deadline{};
};

struct ExtRecord {
    int defaultPort = 389;
    int ssfLevel = 1;
    unsigned long saslMaxBuf = 65536;  // option 0x6109, for our SASL client
    bool cldap = false;     // made by initCldap
    bool useUdp = false;    // option 0x1001 was set to 1
    bool ownPort = false;   // made by init: defaultPort is the port it was given
    WaitState wait;

    // SASL client: properties (0x6106), Kerberos status of the last failed
    // bind (0x1004), the machine-credential step (0x6110-0x6112) and the
    // Kerberos hooks, stored unchanged (0x6114-0x6119).
    sasl::SecProps secProps;
    int krb5Error = 0;
    bool useMachineCreds = false;
    std::string machineCcache = "FILE:/etc/krb5.ccache";
    std::string machineKeytab = "/etc/krb5.keytab";
    void* gicCallback = nullptr;
    void* gicCallbackData = nullptr;
    void* dcLocator = nullptr;
    std::vector<std::int32_t> tgsEnctypes;  // without the closing 0
    void* gicDataCopy = nullptr;
    void* gicDataFree = nullptr;
};

// The process record (options set on a null handle) that new records copy.
ExtRecord processDefaults();

// Creates or replaces the record of ld.
void putRecord(LDAP* ld, const ExtRecord& record);
// A copy of ld's record, if it has one.
std::optional<ExtRecord> findRecord(LDAP* ld);
// Applies change to ld's record under the registry lock, creating a default
// record first when missing.
void updateRecord(LDAP* ld, const std::function<void(ExtRecord&)>& change);
void dropRecord(LDAP* ld);
// The wait state of ld's record without copying the record (the read path
// allocates nothing); false when ld has no record.
bool findWait(LDAP* ld, WaitState& out);

}  // namespace lx::detail
