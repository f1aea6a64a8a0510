// Credential caches (channel "base.adagent.user"): a user's fresh
// credentials written into the user's cache, and a command-line tool's
// cache taken as the agent's own identity.
#include "agent/adagent.h"
#include "agent/aduserauth_internal.h"
#include "krb5/krb5cache.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace {

using vexo::userauth::logger;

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
        vexo::userauth::raiseKerberos(context, code, "resolve creds", __FILE__, __LINE__);
    cache.close = true;
    vexo::storeCredsInCCache(context, principal, cache, creds, uid, gid, name);
}

void ADAgent::setCredentialCache(const std::string& cacheName)
{
    // Kept even when the cache turns out unusable below.
    machineCCache = cacheName;
    const vexo::userauth::ContextHolder clone(krbContext.clone());
    krb5_context context = clone.get();
    vexo::KerberosCCache cache(context);
    krb5_error_code code = krb5_cc_resolve(context, cacheName.c_str(), &cache.cache);
    if (code != 0) {
        const std::string label = vexo::userauth::message512("Failed to resolve ccache %s", cacheName.c_str());
        vexo::userauth::raiseKerberos(context, code, label.c_str(), __FILE__, __LINE__);
    }
    cache.close = true;
    vexo::userauth::Principal client(context);
    code = krb5_cc_get_principal(context, cache.cache, client.out());
    if (code != 0)
        vexo::userauth::raiseKerberos(context, code, "Failed to get principal from cache", __FILE__, __LINE__);
    char* text = nullptr;
    code = krb5_unparse_name(context, client.get(), &text);
    if (code != 0)
        vexo::userauth::raiseKerberos(context, code, "Failed to unparse principal name", __FILE__, __LINE__);
    machinePrincipal = text;
    krb5_free_unparsed_name(context, text);
    vexo::userauth::CredContents tgt(context);
    if (!vexo::validTgt(context, cache.cache, &tgt.creds))
        throw KerberosException(-1, vexo::userauth::message512("%s does not contain a valid TGT", cacheName.c_str()),
                                __FILE__, __LINE__);
    // The TGT of the cache is the machine's: nothing asks the keytab while
    // it lasts.
    tgtEndTime = static_cast<int64_t>(static_cast<uint32_t>(tgt.creds.times.endtime));
    haveInitCreds = true;
}
