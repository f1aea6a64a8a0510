// Keeping users' Kerberos TGTs alive (channel "base.kerberos.krb5renew"):
// the expiry test, the renewal exclusion list, renewal or reissue of one
// user's TGT, a TGT for a user who logged in while disconnected, the
// service-account and batch-user passes and the periodic pass over the
// users who are logged in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "adobject/adobject.h"
#include "krb5/kerb_wrap.h"

namespace vexo {

namespace krb5renew {
// The user is named in "krb5.cache.renew.exclusion" (letter case ignored).
bool IsInExclusionList(const std::string& userName);
}  // namespace krb5renew

// Whether a TGT of the cache ends strictly before nextPass (seconds since
// the epoch); 0 answers true without reading the cache. Raises
// KerberosException when the cache cannot be read.
bool tgtWillExpireBefore(krb5_context context, int64_t nextPass, KerberosCCache& cache, const std::string& ccName);

// Renews the TGT in the named cache of the user, or with renewOnly 0 first
// reissues it from the user's kept key, and stores it back. Raises
// KerberosException (no renewal after a failed reissue).
void renewKrb5CredentialsByCCName(krb5_context context, ADObject user, const std::string& ccName, int renewOnly);

// A TGT from the user's kept key put into the agent's credential store and
// the user's cache; the kept keys of other types are then forgotten. False
// when no TGT was had.
bool getKrb5Credentials(krb5_context context, const std::string& krbName, uid_t uid, gid_t gid);

// The TGTs of the configured service accounts and of the users with a
// keytab in "/var/tolvenor/renewal/": reissued from the keytab, else
// renewed. The number reissued plus renewed.
int renewServiceAccountCredentials(krb5_context context);
int renewInfiniteRenewalBatchUsersCredentials(krb5_context context);

// The pass: every logged-in user's TGTs due within three renewal
// intervals (userName empty), or all of one user's TGTs; then the two
// passes above. The number reissued plus renewed.
int renewKrb5Credentials(krb5_context context, const std::string& userName);

}  // namespace vexo
