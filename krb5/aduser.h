// Users' Kerberos names and initial credentials (channel "base.aduser"):
// principal-name escaping and the realm of a typed user name; initial
// credentials from a password, a key the caller holds, or a keytab file;
// and the initial-credentials callback that answers a context's request for
// a fresh TGT from a password held in a Shredder. Requests go through the
// extension layer's initial-credentials calls, so an Active Directory KDC's
// error replies are handled there.
//
// A password request finds the account's salt before it asks (the KDC
// salts with the account's own spelling, not the name as typed) and walks
// the configured encryption types.
#pragma once

#include <cstdint>
#include <string>

#include "adobject/adobject.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"

namespace vexo {

// --- Names (aduser_names.cpp) ---

// One principal component with "\", "/" and "@" each preceded by a
// backslash; everything else unchanged.
std::string escapePrincipalName(const std::string& component);

// The realm of a user name, escaped: the process's agent's split of the
// name at a known UPN suffix when there is an agent, else the text after
// the last "@"; a name without one takes defaultRealm (null or empty:
// none), else the upper-cased setting "domain" (empty when unset). A realm
// taken from the name keeps its case.
std::string getRealmFromName(const std::string& name, const char* defaultRealm);

// The plain Windows form of a user's name: "sAMAccountName" (else "cn",
// else the SID text), "@" and the upper-case DNS domain of its "_dn";
// nothing escaped. The user must not be empty; a "_dn" without DC=
// components raises from dnToDomain.
std::string getWinKerberosName(ADObject& user);

// How getRealmFromName asks the process's agent, which sits above this
// component and installs the query when the program starts. The query
// answers false when the process has no agent; otherwise true, with suffix
// the text after the rightmost "@" whose suffix the agent knows (an
// alternate UPN suffix or a known domain), empty when there is none.
using UpnSuffixQuery = bool (*)(const std::string& name, std::string& suffix);
// Installs query (null: none) and returns the one installed before.
UpnSuffixQuery setUpnSuffixQuery(UpnSuffixQuery query);

// --- Salt (aduser_salt.cpp) ---

// How getSalt calculates the salt of an account from its directory object
// by name; the agent sits above this component and installs it when the
// program starts. It answers the empty text when the process has no agent
// and may raise VEXOException (an unknown account). Without an installed
// calculation the calculated salt is empty.
using SaltByNameCalculation = std::string (*)(const std::string& name);
// Installs calculation (null: none) and returns the one installed before.
SaltByNameCalculation setSaltByNameCalculation(SaltByNameCalculation calculation);

// Fills an empty salt buffer. With "agentrix.force.salt.lookup" (default
// true) the KDC is asked first and the salt calculated only when it gives
// none; otherwise an empty buffer is calculated (the KDC asked when the
// calculation raises). A buffer that holds a salt is never replaced by a
// calculated one. Returns whether the lookup was forced; raises nothing of
// its own.
bool getSalt(krb5_context context, krb5_principal principal, KerberosData& salt);

// --- Credentials (aduser_credentials.cpp) ---

// Initial credentials for principal into *creds. With a key the request
// uses that key and only its encryption type, and ends on its first error.
// Otherwise the password, tried with the encryption types configured for
// realm (getKrb5EncList) from the first on: salt, when not empty, is used
// for the key; when empty (and the first type is not RC4-HMAC, which has
// none) getSalt fills it. A pre-authentication failure with an unverified
// salt asks the KDC for the account's salt and, when it differs, tries
// once more with it; the caller's salt then holds the KDC's. For the
// account "administrator" (any case) such a failure moves on to the next
// encryption type instead. Forwardable as "krb5.forwardable.user.tickets"
// says (default true), neither proxiable nor canonicalised, the host's
// addresses only with "agentrix.krb5.use.addresses", pre-authentication by
// encrypted timestamp, ticket and renewable lifetime both `lifetime`
// seconds. service null: a TGT. expiry, when given, receives the seconds
// left before the password expires (-1: none reported) after a successful
// password request. Returns the library's code, 0 on success;
// raises KerberosException "unparse name:..." and
// "krb5_get_init_creds_opt_alloc:..." when the request cannot be set up,
// and passes on the exceptions of getKrb5EncList.
int getCredentials(krb5_context context, krb5_principal principal, const std::string& password, krb5_creds* creds,
                   std::string& salt, const char* service, int32_t* expiry, const std::string& realm,
                   krb5_deltat lifetime, const krb5_keyblock* key);

// getCredentials for `name` (parsed with defaultRealm, or the context's,
// when it names no realm), the realm from getRealmFromName. Raises
// BadDataException "parse name" (rc = the library's code) when the name
// does not parse.
int getCredentialsByName(krb5_context context, const std::string& name, const std::string& password,
                         krb5_creds* creds, std::string& salt, const char* service, int32_t* expiry,
                         const char* defaultRealm, krb5_deltat lifetime, const krb5_keyblock* key);

// A forwardable TGT of 86400 seconds for principal from the keytab
// "WRFILE:<path>", limited to the named encryption types (unknown names
// skipped, at most 16). Raises IOException "Cannot open ktab %s",
// KerberosException "verify provided encryption string list:..." when no
// name is an encryption type and "get initial credential using
// keytab:..." when the KDC refuses.
void getCredentialWithKeytab(krb5_context context, krb5_creds* creds, krb5_principal principal,
                             const std::string& path, const ValueList& encNames);

// --- Password and lockout policy of a user object (aduser_policy.cpp) ---
// Each reads the user's own values first (a PSO's "_PwageMax", "_PwageMin",
// "_LockoutCount", "_lockoutDuration", then "_maxPwdAge"/"_minPwdAge" with
// "pwdLastSet"), else the group-policy keys "secedit.system.access.*".

// Maximum password age in seconds; -1 for never.
int64_t maxPwage(ADObject& user);
// Minimum password age in seconds; -1 for never.
int64_t minPwage(ADObject& user);
// The account is disabled (bit 0x2 of "userAccountControl") and holds no
// right that overrides it (bit 0x4 of "_SysRights").
bool accountDisabled(ADObject& user);
// Bad passwords that lock the account; 0 when no threshold is known.
int lockoutBadCount(ADObject& user);
// Lockout duration in seconds; -1 until an administrator unlocks.
int64_t lockoutDuration(ADObject& user);

// --- Account state now (aduser_state.cpp; the clock of aduser_clock.h) ---
// File times of 0, -1 and the largest value mean never.

// "accountExpires" has come.
bool accountExpired(ADObject& user);
// "_maxPwdAge" has come.
bool passwordExpired(ADObject& user);
// Locked by the directory (bit 0x10 of "msDS-User-Account-Control-
// Computed"), or "lockoutTime" plus lockoutDuration is still ahead (a
// duration of 0 or -1 never ends).
bool accountLockedOut(ADObject& user);
// The current hour's bit of the 21-byte "logonHours" is clear; any other
// length, or "agentrix.logonhours.local.enforcement" false, restricts
// nothing.
bool logonHoursRestricted(ADObject& user);
// "userWorkstations" is set and does not name this host's pre-Windows-2000
// name (letter case and blanks ignored).
bool workstationRestricted(ADObject& user);
// The first condition behind a revoked client (locked out, disabled,
// expired, password expired, logon hours, workstation): its agent result
// code, with message set; 1003 "Unknown Kerberos revoked credential
// condition" when none holds.
int mapKrbRevokedError(ADObject& user, std::string& message);

}  // namespace vexo

// The initial-credentials callback (krb5_gic_fn) for contexts that carry a
// password: data is a vexo::Shredder holding it. A TGT of 365 days for
// client, its realm from getRealmFromName. 0 or the failure's code; never
// raises (DEBUG "Failed to get init cred in callback, rc=%d").
extern "C" krb5_error_code gic_with_password_callback(krb5_context context, krb5_creds* creds,
                                                      krb5_principal client, void* data, void* reserved1,
                                                      void* reserved2, void* reserved3);

// The password-expiry callback of getCredentials' password requests
// (krb5_expire_callback_func): data, when not null, is an int32_t that
// receives the seconds left before the password expires, -1 when the
// reply named no expiration.
extern "C" void krb5_init_creds_expire_callback(krb5_context context, void* data, krb5_timestamp password_expiration,
                                                krb5_timestamp account_expiration, krb5_boolean is_last_req);

// Copy function of that callback's data (krb5_gic_copy_fn): a new Shredder
// with the same password into *destination. 0; 22 (EINVAL) for a null
// source or destination; 12 (ENOMEM) when the copy fails.
extern "C" krb5_error_code gic_shredder_callback_data_copy_function(void* source, void** destination);

// Free function of that data (krb5_gic_free_fn, aduser_account.cpp): wipes
// the password and releases the Shredder; null is ignored. Never raises.
extern "C" void gic_shredder_callback_data_free_function(void* data);

namespace vexo {

// --- PAC validation setting (aduser_pacmode.cpp) ---

// "krb5.pac.validation" (default "disabled"), lower-cased: 1 "enabled",
// 2 "enforced", 0 anything else.
int getPacValidationMode();
// "disabled", "enabled", "enforced"; "unknown" for another value.
const char* pacValidationModeName(int mode);

}  // namespace vexo
