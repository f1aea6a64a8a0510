// Machine credentials from the machine keytab, with the encryption-type
// fall-back that finds a type the domain's KDCs accept.
#include "krb5/adhelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const char ADHELPERS_CHANNEL[] = "base.kerberos.adhelpers";
const char PREFERRED_ENCTYPE[] = "preferred.enctype";
constexpr krb5_deltat MACHINE_TGT_LIFETIME = 86400;
constexpr int REALM_UNRESOLVED = 1019;

LoggerPtr adHelpersLogger() { return getLogger(ADHELPERS_CHANNEL); }

struct InitCredsOptions {
    krb5_context context;
    krb5_get_init_creds_opt* options = nullptr;
    ~InitCredsOptions()
    {
        if (options != nullptr)
            krb5_get_init_creds_opt_free(context, options);
    }
};

// Kerberos time stamps are unsigned 32-bit seconds.
int64_t seconds(krb5_timestamp stamp) { return static_cast<uint32_t>(stamp); }

// The library's own name for the type, which krb5_string_to_enctype reads
// back (its descriptions are not).
std::string enctypeName(krb5_enctype type)
{
    char name[128] = {};
    if (krb5_enctype_to_name(type, FALSE, name, sizeof(name)) != 0)
        return std::to_string(type);
    return name;
}

// The remembered type; 0 when none is usable, with *unknown set to the
// library's code for a name it does not know.
krb5_enctype preferredEnctype(krb5_error_code* unknown)
{
    std::string value;
    try {
        value = loadSetting(PREFERRED_ENCTYPE);
    } catch (const IOException&) {
        VEXO_LOG(adHelpersLogger(), Logger::DEBUG, "No preferred enctype is set. Trying tolvenor.conf enctype list");
        return 0;
    }
    if (value.empty())
        return 0;
    krb5_enctype type = 0;
    krb5_error_code code = krb5_string_to_enctype(const_cast<char*>(value.c_str()), &type);
    if (code != 0) {
        VEXO_LOG(adHelpersLogger(), Logger::WARN, "KSET parameter: %s has unknown value %s", PREFERRED_ENCTYPE,
                 value.c_str());
        *unknown = code;
        return 0;
    }
    return type;
}

void rememberEnctype(krb5_enctype type)
{
    const std::string name = enctypeName(type);
    try {
        saveSetting(PREFERRED_ENCTYPE, name);
    } catch (const IOException&) {
        VEXO_LOG(adHelpersLogger(), Logger::WARN, "Update preferred encryption type to %s, failed", name.c_str());
    }
}

// One request for client with exactly one encryption type.
krb5_error_code requestWith(krb5_context context, krb5_creds* creds, krb5_principal client, KerberosKeytab& keytab,
                            krb5_get_init_creds_opt* options, krb5_enctype type, const char* service)
{
    krb5_get_init_creds_opt_set_etype_list(options, &type, 1);
    std::memset(creds, 0, sizeof(*creds));
    return vx_krb5_get_init_creds_keytab(context, creds, client, keytab.handle(), 0, service, options);
}

// The keytab must exist and be readable: the library would otherwise go on
// and fail each request in turn.
void checkKeytabReadable(const std::string& name, const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw IOException(__FILE__, __LINE__, "Cannot open ktab " + name, errno);
    ::close(fd);
}

}  // namespace

std::string getMachinePrincipalName()
{
    return machineAccountName() + "@" + toUpper(loadSetting("domain"));
}

void getMachinePrincipal(krb5_context context, krb5_principal* principal)
{
    const std::string name = getMachinePrincipalName();
    krb5_error_code code = krb5_parse_name(context, name.c_str(), principal);
    if (code != 0)
        throw KerberosException(code, krb5ErrorText(code, "Failed sname to princ"), __FILE__, __LINE__);
}

time_t getMachineCreds(krb5_context context, krb5_principal client, krb5_creds* creds, krb5_deltat lifetime,
                       const char* service)
{
    VEXO_LOG(adHelpersLogger(), Logger::DEBUG, "acquiring machine credentials");
    const std::string keytabName = "WRFILE:" + Props().get(PN::AGENTRIX_KRB5_KEYTAB, "/etc/krb5.keytab");
    VEXO_LOG(adHelpersLogger(), Logger::DEBUG, "Using keytab %s", keytabName.c_str());
    KerberosKeytab keytab(context, keytabName);
    checkKeytabReadable(keytabName, keytab.path());

    krb5_error_code lastFailure = KRB5KDC_ERR_ETYPE_NOSUPP;
    const krb5_enctype preferred = preferredEnctype(&lastFailure);

    InitCredsOptions opts{context};
    krb5_error_code code = krb5_get_init_creds_opt_alloc(context, &opts.options);
    if (code != 0)
        throw KerberosException(code, krb5ErrorText(code, "get machine credentials"), __FILE__, __LINE__);
    krb5_get_init_creds_opt_set_tkt_life(opts.options, lifetime);
    krb5_get_init_creds_opt_set_forwardable(opts.options, 1);
    krb5_preauthtype encryptedTimestamp = KRB5_PADATA_ENC_TIMESTAMP;
    krb5_get_init_creds_opt_set_preauth_list(opts.options, &encryptedTimestamp, 1);

    bool obtained = false;
    if (preferred != 0) {
        code = requestWith(context, creds, client, keytab, opts.options, preferred, service);
        if (code == KRB5_KDC_UNREACH)
            throw KerberosException(code, "get machine credentials: " + krb5ContextErrorText(context, code), __FILE__,
                                    __LINE__);
        if (code == 0)
            obtained = true;
        else
            lastFailure = code;
    }
    if (!obtained) {
        std::vector<int32_t> types(static_cast<size_t>(krb5_max_enctypes()) + 1, 0);
        const int count = getKrb5EncList(types.data(), static_cast<int>(types.size()), "");
        for (int i = 0; i < count && !obtained; ++i) {
            const krb5_enctype type = types[static_cast<size_t>(i)];
            if (type == preferred)
                continue;
            code = FipsEncTypeAllowed(type) ? requestWith(context, creds, client, keytab, opts.options, type, service)
                                            : KRB5KDC_ERR_ETYPE_NOSUPP;
            if (code == 0) {
                rememberEnctype(type);
                obtained = true;
            } else if (code == KRB5KDC_ERR_ETYPE_NOSUPP) {
                VEXO_LOG(adHelpersLogger(), Logger::DEBUG,
                         "Encryption (id %d) is not supported by KDC. Try next in the list", static_cast<int>(type));
            } else {
                lastFailure = code;
            }
        }
    }
    if (!obtained) {
        const std::string text = "KDC refused skey: " + krb5ContextErrorText(context, lastFailure);
        if (lastFailure == KRB5_REALM_CANT_RESOLVE)
            throw BaseException(__FILE__, __LINE__, text, REALM_UNRESOLVED);
        throw KerberosException(lastFailure, text, __FILE__, __LINE__);
    }

    VEXO_LOG(adHelpersLogger(), Logger::DEBUG, "Domain controller accepted credentials");
    krb5_timestamp now = 0;
    code = krb5_timeofday(context, &now);
    if (code != 0) {
        krb5_free_cred_contents(context, creds);
        std::memset(creds, 0, sizeof(*creds));
        throw KerberosException(code, "getting TOD: " + krb5ContextErrorText(context, code), __FILE__, __LINE__);
    }
    const int64_t start = seconds(now);
    const int64_t end = seconds(creds->times.endtime);
    VEXO_LOG(adHelpersLogger(), Logger::DEBUG, "Real ticket life time = %d secs", static_cast<int>(end - start));
    const int64_t refresh = start / 2 + end / 2;
    VEXO_LOG(adHelpersLogger(), Logger::DEBUG, "Paranoid life time = %d secs", static_cast<int>(refresh - start));
    return static_cast<time_t>(refresh);
}

time_t storeMachineCreds(krb5_context context, const std::string& cacheName, krb5_principal client,
                         KerberosCCache& holder, krb5_deltat lifetime)
{
    krb5_creds creds{};
    const time_t refresh = getMachineCreds(context, client, &creds, lifetime, nullptr);
    struct CredsRelease {
        krb5_context context;
        krb5_creds* creds;
        ~CredsRelease() { krb5_free_cred_contents(context, creds); }
    } release{context, &creds};

    holder.context = context;
    krb5_error_code code = krb5_cc_resolve(context, cacheName.c_str(), &holder.cache);
    if (code != 0) {
        holder.cache = nullptr;
        throw KerberosException(code, "resolve ccache: " + krb5ContextErrorText(context, code), __FILE__, __LINE__);
    }
    holder.close = true;
    // The cache is made for the name the credentials carry: a keytab may
    // spell the account in another letter case than the caller.
    code = krb5_cc_initialize(context, holder.cache, creds.client != nullptr ? creds.client : client);
    if (code != 0)
        throw KerberosException(code, "init ccache: " + krb5ContextErrorText(context, code), __FILE__, __LINE__);
    code = krb5_cc_store_cred(context, holder.cache, &creds);
    if (code != 0)
        throw KerberosException(code, "store creds: " + krb5ContextErrorText(context, code), __FILE__, __LINE__);
    return refresh;
}

}  // namespace vexo

extern "C" krb5_error_code gic_with_keytab_callback(krb5_context context, krb5_creds* creds, krb5_principal client,
                                                    void* /*data*/, void* /*reserved1*/, void* reserved2,
                                                    void* /*reserved3*/)
{
    try {
        (void)vexo::getMachineCreds(context, client, creds, vexo::MACHINE_TGT_LIFETIME,
                                    static_cast<const char*>(reserved2));
        return 0;
    } catch (const VEXOException& e) {
        const int code = e.rc();
        VEXO_LOG(vexo::adHelpersLogger(), vexo::Logger::DEBUG,
                 "Failed to get init credential for machine in gic callback, rc=%d, %s.", code,
                 vexo::krb5ErrorText(code, "getting TOD").c_str());
        return code;
    }
}
