// Writing a user's fresh credentials into the user's cache (channel
// "base.adagent.user").
#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "krb5/krb5cache.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace {

const vexo::LoggerPtr& logger()
{
    static const vexo::LoggerPtr channel = vexo::getLogger("base.adagent.user");
    return channel;
}

}  // namespace

void ADAgent::updateUserCCache(const std::string& name, krb5_creds* creds, uid_t uid, gid_t gid, std::string& ccName)
{
    const vexo::userauth::ContextHolder clone(krbContext.clone());
    krb5_context context = clone.get();
    krb5_principal principal = nullptr;
    krb5_error_code code = krb5_parse_name(context, name.c_str(), &principal);
    if (code != 0)
        throw vexo::BadDataException(__FILE__, __LINE__, "parse name", static_cast<int>(code));
    struct PrincipalHold {
        krb5_context context;
        krb5_principal principal;
        ~PrincipalHold() { krb5_free_principal(context, principal); }
    } hold{context, principal};

    if (ccName.empty()) {
        vexo::Krb5CCacheRegistry& registry = vexo::Krb5CCacheRegistry::instance();
        if (vexo::Props().getBool("krb5.cache.file.name.compat", true)) {
            ccName = registry.getDefaultCCacheName(context, uid);
            VEXO_LOG(logger(), vexo::Logger::DEBUG, "Checking if ccache '%s' has any credential in it .....",
                     ccName.c_str());
            if (vexo::ccacheHasCreds(context, ccName))
                ccName = registry.getCCacheName(context, uid);
        } else {
            ccName = registry.getCCacheName(context, uid);
        }
    }
    VEXO_LOG(logger(), vexo::Logger::DEBUG, "Storing credentials for %s in %s", name.c_str(), ccName.c_str());
    vexo::KerberosCCache cache(context);
    code = krb5_cc_resolve(context, ccName.c_str(), &cache.cache);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "resolve creds"), __FILE__, __LINE__);
    cache.close = true;
    vexo::storeCredsInCCache(context, principal, cache, creds, uid, gid, name);
}
