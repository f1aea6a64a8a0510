// The per-handle extension record of the added handle options, kept in a
// registry keyed by the handle (the library's handle has no room for them).
// Internal to ldapext/.
#pragma once

#include <functional>
#include <optional>

typedef struct ldap LDAP;

namespace lx::detail {

struct ExtRecord {
    int defaultPort = 389;
    int ssfLevel = 1;
    unsigned long saslMaxBuf = 65536;  // option 0x6109, for our SASL client
    bool cldap = false;     // made by initCldap
    bool useUdp = false;    // option 0x1001 was set to 1
    bool ownPort = false;   // made by init: defaultPort is the port it was given
};

// Creates or replaces the record of ld.
void putRecord(LDAP* ld, const ExtRecord& record);
// A copy of ld's record, if it has one.
std::optional<ExtRecord> findRecord(LDAP* ld);
// Applies change to ld's record under the registry lock, creating a default
// record first when missing.
void updateRecord(LDAP* ld, const std::function<void(ExtRecord&)>& change);
void dropRecord(LDAP* ld);

}  // namespace lx::detail
