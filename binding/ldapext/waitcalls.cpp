// The synchronous calls the bindings make through us: each records the
// absolute deadline of the caller's time-out in the handle's record for its
// duration, so the receive-wait layer bounds every read by what is left.
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/ldapext.h"

#include <ldap.h>

#include <chrono>

namespace lx {
namespace {

// The time-out a call uses: the caller's; without one, the handle's API
// time-out as stock would; {-1, 0} (no limit) when neither exists.
struct timeval effectiveTimeout(LDAP* ld, const struct timeval* timeout)
{
    if (timeout != nullptr)
        return *timeout;
    struct timeval limit {};
    limit.tv_sec = -1;
    struct timeval* api = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_TIMEOUT, &api) == LDAP_OPT_SUCCESS && api != nullptr) {
        limit = *api;
        ldap_memfree(api);
    }
    return limit;
}

class WaitScope {
public:
    WaitScope(LDAP* ld, const struct timeval& limit) : m_ld(ld)
    {
        if (m_ld == nullptr)
            return;
        detail::WaitState state;
        state.active = true;
        if (limit.tv_sec >= 0) {
            state.hasDeadline = true;
            state.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit.tv_sec)
                             + std::chrono::microseconds(limit.tv_usec);
        }
        detail::updateRecord(m_ld, [&](detail::ExtRecord& r) {
            m_previous = r.wait;
            r.wait = state;
        });
    }
    ~WaitScope()
    {
        if (m_ld != nullptr)
            detail::updateRecord(m_ld, [this](detail::ExtRecord& r) { r.wait = m_previous; });
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    LDAP* m_ld;
    detail::WaitState m_previous;
};

}  // namespace

int result(LDAP* ld, int msgid, int all, const struct timeval* timeout, LDAPMessage** res)
{
    struct timeval limit = effectiveTimeout(ld, timeout);
    WaitScope scope(ld, limit);
    return ldap_result(ld, msgid, all, &limit, res);
}

int searchExtS(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
               LDAPControl** serverControls, LDAPControl** clientControls, const struct timeval* timeout,
               int sizeLimit, LDAPMessage** res)
{
    struct timeval limit = effectiveTimeout(ld, timeout);
    WaitScope wait(ld, limit);
    return ldap_search_ext_s(ld, base, scope, filter, attrs, attrsonly, serverControls, clientControls, &limit,
                             sizeLimit, res);
}

int saslBindS(LDAP* ld, const char* dn, const char* mechanism, struct berval* credentials,
              LDAPControl** serverControls, LDAPControl** clientControls, struct berval** serverCredentials,
              const struct timeval* timeout)
{
    int msgid = 0;
    int rc = ldap_sasl_bind(ld, dn, mechanism, credentials, serverControls, clientControls, &msgid);
    if (rc != LDAP_SUCCESS)
        return rc;
    LDAPMessage* answer = nullptr;
    const int type = result(ld, msgid, LDAP_MSG_ALL, timeout, &answer);
    if (type == -1 || answer == nullptr) {
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        return code;
    }
    struct berval* scred = nullptr;
    if (serverCredentials != nullptr) {
        rc = ldap_parse_sasl_bind_result(ld, answer, &scred, 0);
        if (rc != LDAP_SUCCESS) {
            ldap_msgfree(answer);
            return rc;
        }
    }
    int code = LDAP_SUCCESS;
    rc = ldap_parse_result(ld, answer, &code, nullptr, nullptr, nullptr, nullptr, 1);
    if (rc == LDAP_SUCCESS)
        rc = code;
    if ((rc == LDAP_SUCCESS || rc == LDAP_SASL_BIND_IN_PROGRESS) && serverCredentials != nullptr) {
        *serverCredentials = scred;
        scred = nullptr;
    }
    if (scred != nullptr)
        ber_bvfree(scred);
    return rc;
}

}  // namespace lx
