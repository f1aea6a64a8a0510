// GSSCredential: a GSS-API initiator credential from a Kerberos credential
// cache (channel "util.kerberos.gsscred"). The acquisition goes through the
// library's per-thread GSS cache name under one process-wide mutex.
#pragma once

#include <gssapi/gssapi.h>
#include <krb5/krb5.h>

#include <cstdint>
#include <string>

namespace vexo {

class GSSCredential {
public:
    GSSCredential() = default;
    ~GSSCredential();
    GSSCredential(const GSSCredential&) = delete;
    GSSCredential& operator=(const GSSCredential&) = delete;

    // Releases a held credential; the principal empties, the cache name stays.
    void release();

    // The credential of the named cache; null (the library's default
    // credential) for a null or empty name. Raises GSSCredException.
    gss_cred_id_t acquireCred(const char* ccacheName);
    // The credential of an open cache, through ccacheName (or the cache's
    // own name when that is empty). Raises GSSCredException.
    gss_cred_id_t acquireCred(krb5_ccache cache);

    // gss_import_name; the caller releases the result. Raises GSSCredException.
    gss_name_t importGSSName(const std::string& name, gss_OID nameType);

    // Restricts the credential's enctypes; count 0 or no list lifts it.
    void setAllowableEtypes(int count, const int32_t* enctypes);
    // Contexts made with the credential announce confidentiality and
    // integrity only when asked for (the mechanism otherwise adds both to
    // the authenticator's flags, and an acceptor then takes a signing-only
    // context for a sealed one). Raises GSSCredException.
    void announceOnlyAskedProtection();

    gss_cred_id_t cred() const { return m_cred; }
    const std::string& ccacheName() const { return m_ccacheName; }
    const std::string& principal() const { return m_principal; }

private:
    gss_cred_id_t m_cred = GSS_C_NO_CREDENTIAL;
    std::string m_ccacheName;
    std::string m_principal;
};

}  // namespace vexo
