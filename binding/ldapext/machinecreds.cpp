// The machine-credential step at the start of a SASL bind: the machine's
// TGT in its cache, fetched from the machine keytab when none is valid.
#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/extrecord.h"
#include "binding/ldapext/settings.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5ext/layer_profile.h"

#include <krb5/krb5.h>

#include <cctype>
#include <ctime>
#include <string>

namespace lx::detail {
namespace {

constexpr int KRB5_FAILURE = -50;

// The context and what hangs from it, released in one place.
struct Krb5Step {
    krb5_context context = nullptr;
    krb5_ccache cache = nullptr;
    krb5_keytab keytab = nullptr;
    krb5_principal principal = nullptr;
    Krb5Step() = default;
    Krb5Step(const Krb5Step&) = delete;
    Krb5Step& operator=(const Krb5Step&) = delete;
    ~Krb5Step()
    {
        if (context == nullptr)
            return;
        krb5_free_principal(context, principal);
        if (keytab != nullptr)
            krb5_kt_close(context, keytab);
        if (cache != nullptr)
            krb5_cc_close(context, cache);
        krb5_free_context(context);
    }
    std::string text(krb5_error_code code) const { return vexo::krb5ContextErrorText(context, code); }
};

bool isTgtOf([[maybe_unused]] krb5_context context, const krb5_creds& creds, krb5_const_principal owner, krb5_timestamp now)
{
    const krb5_data* ownerRealm = krb5_princ_realm(context, owner);
    const krb5_principal server = creds.server;
    if (server == nullptr || krb5_princ_size(context, server) != 2)
        return false;
    const krb5_data* first = krb5_princ_component(context, server, 0);
    const krb5_data* second = krb5_princ_component(context, server, 1);
    const krb5_data* serverRealm = krb5_princ_realm(context, server);
    const auto same = [](const krb5_data* a, const char* b, unsigned len) {
        return a->length == len && std::string(a->data, a->length) == std::string(b, len);
    };
    return same(first, "krbtgt", 6) && same(second, ownerRealm->data, ownerRealm->length)
           && same(serverRealm, ownerRealm->data, ownerRealm->length)
           && static_cast<std::int32_t>(now) < static_cast<std::int32_t>(creds.times.endtime);
}

bool hasValidTgt(Krb5Step& k, const std::string& cacheName, krb5_timestamp now)
{
    krb5_ccache cache = nullptr;
    krb5_error_code code = krb5_cc_resolve(k.context, cacheName.c_str(), &cache);
    if (code != 0) {
        LX_DEBUG(LDAP_DBG_ANY, false, "is_valid_TGT: Failed to resolve credential cache %s because \"%s\" \n",
                 cacheName.c_str(), k.text(code).c_str());
        return false;
    }
    krb5_cc_cursor cursor = nullptr;
    code = vexo::checkCCacheFile(k.context, cache);
    if (code == 0)
        code = krb5_cc_start_seq_get(k.context, cache, &cursor);
    if (code != 0) {
        LX_DEBUG(LDAP_DBG_ANY, false, "is_valid_TGT: Failed to get credential from ccache %s because \"%s\" \n",
                 cacheName.c_str(), k.text(code).c_str());
        krb5_cc_close(k.context, cache);
        return false;
    }
    bool valid = false;
    krb5_creds creds;
    while (!valid && krb5_cc_next_cred(k.context, cache, &cursor, &creds) == 0) {
        krb5_principal owner = nullptr;
        if (krb5_cc_get_principal(k.context, cache, &owner) == 0) {
            valid = isTgtOf(k.context, creds, owner, now);
            krb5_free_principal(k.context, owner);
        }
        krb5_free_cred_contents(k.context, &creds);
    }
    if (!valid)
        LX_DEBUG(LDAP_DBG_ANY, false, "is_valid_TGT: No valid credential is found in ccache %s \n", cacheName.c_str());
    krb5_cc_end_seq_get(k.context, cache, &cursor);
    krb5_cc_close(k.context, cache);
    return valid;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int tolvenor_use_machine_creds(LDAP* ld)
{
    const ExtRecord record = findRecord(ld).value_or(processDefaults());
    if (!record.useMachineCreds) {
        LX_DEBUG(LDAP_DBG_TRACE, false, "tolvenor_use_machine_creds: Not using machine credential\n");
        return 0;
    }
    const std::string cacheName = record.machineCcache;
    const std::string property = "GSSAPI_CRED_CACHE_NAME=" + cacheName;
    updateRecord(ld, [&](ExtRecord& r) { sasl::ldap_pvt_sasl_secprops(property.c_str(), &r.secProps); });

    Krb5Step k;
    krb5_error_code code = static_cast<krb5_error_code>(vexo::krb5ext::checkConfiguredFiles());
    if (code == 0)
        code = krb5_init_context(&k.context);
    if (code != 0) {
        k.context = nullptr;
        LX_DEBUG(LDAP_DBG_ANY, false,
                 "tolvenor_use_machine_creds:: krb5_init_context() failed with error \"%s\" \n",
                 vexo::krb5ContextErrorText(nullptr, code).c_str());
        return KRB5_FAILURE;
    }
    if (hasValidTgt(k, cacheName, static_cast<krb5_timestamp>(std::time(nullptr))))
        return 0;
    if (krb5_kt_resolve(k.context, record.machineKeytab.c_str(), &k.keytab) != 0) {
        k.keytab = nullptr;
        return KRB5_FAILURE;
    }
    // A keytab that is no regular file is unusable (the library would block
    // on a FIFO).
    if (vexo::checkKeytabFile(vexo::keytabFilePath(record.machineKeytab)) != 0)
        return KRB5_FAILURE;
    std::string host;
    int rc = loading_setting("prew2k.host", &host);
    if (rc != 0 || host.empty()) {
        host.clear();
        rc = loading_setting("host", &host);
        if (rc != 0)
            return rc;
        host = host.substr(0, host.find('.'));
    }
    std::string domain;
    rc = loading_setting("domain", &domain);
    if (rc != 0)
        return rc;
    const std::string name = host + "$@" + upper(domain);
    if (krb5_parse_name(k.context, name.c_str(), &k.principal) != 0)
        return KRB5_FAILURE;
    if (krb5_cc_resolve(k.context, cacheName.c_str(), &k.cache) != 0) {
        k.cache = nullptr;
        return KRB5_FAILURE;
    }
    if (krb5_cc_initialize(k.context, k.cache, k.principal) != 0)
        return KRB5_FAILURE;
    krb5_creds creds{};
    if (krb5_get_init_creds_keytab(k.context, &creds, k.principal, k.keytab, 0, nullptr, nullptr) != 0)
        return KRB5_FAILURE;
    LX_DEBUG(LDAP_DBG_TRACE, false, "tolvenor_use_machine_creds:: Storing credential into cache \n");
    code = krb5_cc_store_cred(k.context, k.cache, &creds);
    krb5_free_cred_contents(k.context, &creds);
    return code == 0 ? 0 : KRB5_FAILURE;
}

}  // namespace lx::detail
