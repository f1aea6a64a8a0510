// Short-lived private copies of users' Kerberos credentials, one per uid.
// The agent owns one store; the renewal code puts a freshly obtained TGT
// into it and find hands out copies while the entry is young enough.
// Expired entries go whenever the store is next used; no timer runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>

#include "krb5/kerb_wrap.h"
#include "runtime/mutex.h"

namespace vexo {

// The library calls a deep copy is made of, one per owned part. A test
// replaces one of them to fail a chosen step.
struct CredCopySteps {
    krb5_error_code (*copyPrincipal)(krb5_context, krb5_const_principal, krb5_principal*);
    krb5_error_code (*copyKeyblockContents)(krb5_context, const krb5_keyblock*, krb5_keyblock*);
    krb5_error_code (*copyAddresses)(krb5_context, krb5_address* const*, krb5_address***);
    krb5_error_code (*copyData)(krb5_context, const krb5_data*, krb5_data**);
    krb5_error_code (*copyAuthdata)(krb5_context, krb5_authdata* const*, krb5_authdata***);
};

// The Kerberos library's own functions.
const CredCopySteps& libraryCredCopySteps();

struct CredEntry {
    krb5_context context;  // the store's, borrowed
    uint32_t uid;
    int64_t stored;
    krb5_creds creds;
};

class CredStore {
public:
    // lifetime in seconds: an entry is kept while now <= stored + lifetime.
    // Raises KerberosException when no context can be made.
    explicit CredStore(int64_t lifetime, const CredCopySteps& steps = libraryCredCopySteps());
    ~CredStore();
    CredStore(const CredStore&) = delete;
    CredStore& operator=(const CredStore&) = delete;

    // Replaces the uid's entry by a deep copy of credential. Raises
    // KerberosException "krb5_copy_cred_contents:<text>" when the copy fails
    // (entries removed before that stay removed).
    void add(uint32_t uid, const krb5_creds& credential);
    // A deep copy of the uid's unexpired credential into *out (the caller
    // frees it with krb5_free_cred_contents); false when there is none or
    // out is null. Raises as add.
    bool find(uint32_t uid, krb5_creds* out);

    int64_t lifetime() const { return m_lifetime; }
    // Entries held now, expired ones included (tests).
    size_t size();

private:
    void release(std::unique_ptr<CredEntry>& entry);
    bool expired(const CredEntry& entry, int64_t now) const;

    KerberosContext m_context;
    int64_t m_lifetime;
    Mutex m_mutex;
    std::list<std::unique_ptr<CredEntry>> m_entries;
    const CredCopySteps& m_steps;
};

}  // namespace vexo

// The deep copy of a credential: principals, key, addresses, tickets and
// authorization data each copied by the library. 0 or the first failure's
// code; on failure every part copied so far is released (ticket bytes
// zeroed first) and out is not a usable credential.
krb5_error_code krb5_copy_cred_contents(krb5_context context, const krb5_creds* in, krb5_creds* out);
krb5_error_code krb5_copy_cred_contents(krb5_context context, const krb5_creds* in, krb5_creds* out,
                                        const vexo::CredCopySteps& steps);
