// The machine's own Kerberos credentials, obtained from the machine keytab
// (channel "base.kerberos.adhelpers"). The KDCs' accepted encryption type
// is remembered in the setting "preferred.enctype" and asked first.
#pragma once

#include <ctime>
#include <string>

#include "krb5/kerb_wrap.h"

namespace vexo {

// machineAccountName() + "@" + the upper-cased setting "domain".
std::string getMachinePrincipalName();
// Parses getMachinePrincipalName() into *principal (the caller frees it).
// Raises KerberosException "Failed sname to princ: <library text>".
void getMachinePrincipal(krb5_context context, krb5_principal* principal);

// Fills *creds (the caller frees the contents) with initial credentials for
// client from the machine keytab ("WRFILE:" + "agentrix.krb5.keytab"), one
// encryption type per request: the preferred one, then the configured list.
// service null asks for a TGT. Returns the refresh time, halfway between
// now and the credentials' end. Raises IOException (keytab), KerberosException
// (an unreachable KDC on the preferred attempt at once; otherwise the last
// failure once every type was tried) or BaseException 1019 (no KDC for the
// realm).
time_t getMachineCreds(krb5_context context, krb5_principal client, krb5_creds* creds, krb5_deltat lifetime,
                       const char* service);

// Resolves cacheName into holder (kept open), initialises it in place for
// client and stores fresh machine credentials. The owner is not changed.
// Returns the refresh time.
time_t storeMachineCreds(krb5_context context, const std::string& cacheName, krb5_principal client,
                         KerberosCCache& holder, krb5_deltat lifetime);

}  // namespace vexo

// The initial-credentials callback (krb5_gic_fn) for contexts that work on
// machine credentials: a TGT for client from the machine keytab, lifetime
// one day; reserved2, when set, names another service. 0 or the failure's
// code.
extern "C" krb5_error_code gic_with_keytab_callback(krb5_context context, krb5_creds* creds, krb5_principal client,
                                                    void* data, void* reserved1, void* reserved2, void* reserved3);
