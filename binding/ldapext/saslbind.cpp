// lx::saslInteractiveBind: an interactive SASL bind driven through the
// built-in GSSAPI client, over ldap_sasl_bind and lx::result (the stock SASL
// glue is never called).
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapconf.h"
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/sasl/gssclient.h"
#include "binding/ldapext/sasl/saslio.h"
#include "binding/ldapext/settings.h"

#include <ldap.h>

#include <cstdio>
#include <memory>
#include <string>

namespace lx {
namespace {

// The host part of the handle's first URL; "localhost" without one.
std::string bindHost(LDAP* ld)
{
    char* uris = nullptr;
    std::string host;
    if (ldap_get_option(ld, LDAP_OPT_URI, &uris) == LDAP_OPT_SUCCESS && uris != nullptr) {
        const std::string list(uris);
        ldap_memfree(uris);
        const std::string first = list.substr(0, list.find_first_of(" ,"));
        LDAPURLDesc* url = nullptr;
        if (ldap_url_parse(first.c_str(), &url) == LDAP_URL_SUCCESS) {
            if (url->lud_host != nullptr)
                host = url->lud_host;
            ldap_free_urldesc(url);
        }
    }
    return host.empty() ? "localhost" : host;
}

// The client's result as an LDAP result code.
int saslToLdap(int code)
{
    switch (code) {
    case sasl::SASL_OK:
        return LDAP_SUCCESS;
    case sasl::SASL_CONTINUE:
        return LDAP_MORE_RESULTS_TO_RETURN;
    case sasl::SASL_NOMEM:
        return LDAP_NO_MEMORY;
    case sasl::SASL_NOMECH:
    case -10:
    case -13:
    case sasl::SASL_TOOWEAK:
    case -16:
        return LDAP_AUTH_UNKNOWN;
    case -5:
        return LDAP_DECODING_ERROR;
    case -14:
        return LDAP_PARAM_ERROR;
    default:
        return LDAP_LOCAL_ERROR;
    }
}

// A failed client step: the Kerberos status and the detail on the handle.
int clientFailure(LDAP* ld, sasl::Connection& conn, int code)
{
    conn.lastCode = code;
    const std::uint32_t minor = conn.minorStatus;
    detail::updateRecord(ld, [minor](detail::ExtRecord& r) { r.krb5Error = static_cast<int>(minor); });
    ldap_set_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, sasl::sasl_errdetail(&conn));
    const int rc = minor != 0 ? SASL_KRB5_FAILURE : saslToLdap(code);
    ldap_set_option(ld, LDAP_OPT_RESULT_CODE, &rc);
    return rc;
}

// One bind request and its response: the LDAP result code, the server's
// credentials in *serverCred (caller frees).
int exchange(LDAP* ld, const unsigned char* out, unsigned outlen, struct berval** serverCred)
{
    struct berval cred {};
    cred.bv_val = const_cast<char*>(reinterpret_cast<const char*>(out));
    cred.bv_len = outlen;
    int msgid = 0;
    int rc = ldap_sasl_bind(ld, nullptr, "GSSAPI", &cred, nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        return rc;
    LDAPMessage* res = nullptr;
    if (result(ld, msgid, LDAP_MSG_ALL, nullptr, &res) <= 0) {
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc);
        return rc != LDAP_SUCCESS ? rc : LDAP_TIMEOUT;
    }
    int err = LDAP_SUCCESS;
    rc = ldap_parse_result(ld, res, &err, nullptr, nullptr, nullptr, nullptr, 0);
    const int credRc = ldap_parse_sasl_bind_result(ld, res, serverCred, 1);
    if (rc != LDAP_SUCCESS)
        return rc;
    if (credRc != LDAP_SUCCESS && credRc != err)
        return credRc;
    return err;
}

}  // namespace

int saslInteractiveBind(LDAP* ld, const char* mechanisms, unsigned flags)
{
    detail::loadLdapConf();
    int version = 0;
    if (ld == nullptr || mechanisms == nullptr || ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != 0
        || version != LDAP_VERSION3)
        return LDAP_NOT_SUPPORTED;
    const bool quiet = (flags & LDAP_SASL_QUIET) != 0;

    // Connectionless handles never bind with SASL.
    const detail::ExtRecord before = detail::findRecord(ld).value_or(detail::processDefaults());
    int rc = before.cldap ? 0 : detail::tolvenor_use_machine_creds(ld);
    if (rc != 0) {
        ldap_set_option(ld, LDAP_OPT_RESULT_CODE, &rc);
        return rc;
    }
    rc = ldap_connect(ld);
    if (rc != LDAP_SUCCESS)
        return rc;
    sasl::removeLayer(ld);

    std::unique_ptr<sasl::Connection> conn;
    char* realm = nullptr;
    ldap_get_option(ld, LDAP_OPT_X_SASL_REALM, &realm);
    rc = sasl::sasl_client_new("ldap", bindHost(ld).c_str(), realm, 0, &conn);
    ldap_memfree(realm);
    if (rc != sasl::SASL_OK)
        return LDAP_NO_MEMORY;
    detail::ExtRecord record = detail::findRecord(ld).value_or(detail::processDefaults());
    conn->props = record.secProps;
    conn->props.ssfLevel = record.ssfLevel;
    conn->hooks = {record.gicCallback, record.gicCallbackData, record.dcLocator, record.gicDataCopy,
                   record.gicDataFree, record.tgsEnctypes};

    const unsigned char* out = nullptr;
    unsigned outlen = 0;
    const char* chosen = nullptr;
    int saslrc = sasl::sasl_client_start(conn.get(), mechanisms, &out, &outlen, &chosen);
    if (chosen == nullptr)
        return LDAP_NOT_SUPPORTED;
    if (saslrc != sasl::SASL_OK && saslrc != sasl::SASL_CONTINUE)
        return clientFailure(ld, *conn, saslrc);
    if (!quiet)
        std::fprintf(stderr, "SASL/%s authentication started\n", chosen);

    for (;;) {
        struct berval* serverCred = nullptr;
        rc = exchange(ld, out, outlen, &serverCred);
        std::unique_ptr<struct berval, decltype(&ber_bvfree)> scred(serverCred, ber_bvfree);
        if (rc != LDAP_SUCCESS && rc != LDAP_SASL_BIND_IN_PROGRESS)
            return rc;
        if (saslrc == sasl::SASL_OK && (!scred || scred->bv_len == 0))
            break;
        const auto* in = scred ? reinterpret_cast<const unsigned char*>(scred->bv_val) : nullptr;
        saslrc = sasl::sasl_client_step(conn.get(), in, scred ? static_cast<unsigned>(scred->bv_len) : 0, &out,
                                        &outlen);
        if (saslrc != sasl::SASL_OK && saslrc != sasl::SASL_CONTINUE)
            return clientFailure(ld, *conn, saslrc);
        if (rc == LDAP_SUCCESS) {
            if (saslrc != sasl::SASL_OK)
                return clientFailure(ld, *conn, saslrc);
            break;
        }
    }
    if (!quiet)
        std::fprintf(stderr, "SASL SSF: %d\n", conn->ssf);
    if (conn->ssf != 0) {
        if (sasl::installLayer(ld, std::move(conn)) != 0)
            return LDAP_LOCAL_ERROR;
        if (!quiet)
            std::fprintf(stderr, "SASL data security layer installed.\n");
    }
    return LDAP_SUCCESS;
}

}  // namespace lx
