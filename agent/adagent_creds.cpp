// The agent's machine credentials: the Kerberos time of day, the TGT's
// staleness, acquisition from the machine keytab with its failure handling,
// the request for a new TGT, a command-line tool's credential cache, the
// agent's site and the network change. Channel "base.adagent".
#include "agent/adagent.h"

#include "cache/adcachebind.h"
#include "credapi/health.h"
#include "discovery/netstate.h"
#include "krb5/adhelpers.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/random_util.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

#include <atomic>
#include <memory>
#include <type_traits>

namespace {

const vexo::LoggerPtr& credsLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

struct ContextFree {
    void operator()(krb5_context context) const noexcept { krb5_free_context(context); }
};
using ClonedContext = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// The missing-site message is given at INFO once per process.
std::atomic<bool> siteMessageGiven{false};

constexpr int kNotBuiltRc = 1039;

}  // namespace

int64_t ADAgent::getTOD()
{
    const ClonedContext context(krbContext.clone());
    krb5_timestamp seconds = 0;
    krb5_int32 microseconds = 0;
    const krb5_error_code code = krb5_us_timeofday(context.get(), &seconds, &microseconds);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "getting TOD"), __FILE__, __LINE__);
    // Kerberos timestamps are unsigned seconds in a signed field.
    return static_cast<int64_t>(static_cast<uint32_t>(seconds));
}

bool ADAgent::isTGTStale()
{
    if (tgtEndTime.load() >= getTOD())
        return false;
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s", "Kerberos TGT expired");
    return true;
}

void ADAgent::getInitCreds(bool checkStale, bool allowReset, bool force)
{
    if (!force && haveInitCreds.load() && (!checkStale || !isTGTStale()))
        return;
    vexo::Lock lock(initCredsMutex);
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG,
             "(re)acquiring Init credentials: reacquireTGT=%d, force=%d, checkStale=%d", reacquireTGT.load() ? 1 : 0,
             force ? 1 : 0, checkStale ? 1 : 0);
    try {
        const ClonedContext context(krbContext.clone());
        vexo::PrincipalHolder client{context.get()};
        const krb5_error_code code = krb5_parse_name(context.get(), machinePrincipal.c_str(), &client.principal);
        if (code != 0)
            throw KerberosException(code, vexo::krb5ErrorText(code, "Failed sname to princ"), __FILE__, __LINE__);
        {
            vexo::KerberosCCache holder(context.get());
            tgtEndTime = static_cast<int64_t>(
                vexo::storeMachineCreds(context.get(), machineCCache, client.principal, holder, tgtLifetime));
        }
        reacquireTGT = false;
        vexo::ResetSubSystemHealth(vexo::HEALTH_HOST_AUTH);
        haveInitCreds = true;
    } catch (const VEXOException& error) {
        lock.unLock();
        vexo::SetSubSystemHealth(vexo::HEALTH_HOST_AUTH, error, "Host authenticate");
        const long code = error.rc();
        const bool keyRefused = code == KRB5_KT_NOTFOUND || code == KRB5KDC_ERR_PREAUTH_FAILED;
        if (allowReset && keyRefused) {
            // The keytab no longer matches the directory: a new password
            // brings both back in step.
            if (dcBinding != nullptr)
                dcBinding->unexpectedDisconnect(error.what());
            if (gcBinding != nullptr)
                gcBinding->unexpectedDisconnect(error.what());
            const vexo::Shredder password(vexo::newPasswordSize());
            changePassword(password.str(), false);
            haveInitCreds = true;
            return;
        }
        if (code == KRB5_KDC_UNREACH) {
            if (dcBinding != nullptr)
                dcBinding->unexpectedDisconnect(error.what());
            if (gcBinding != nullptr)
                gcBinding->unexpectedDisconnect(error.what());
        }
        throw;
    }
}

bool ADAgent::setReacquireTGT()
{
    // Never waits: a thread in getInitCreds is fetching a TGT already.
    if (initCredsMutex.trylock()) {
        reacquireTGT = true;
        initCredsMutex.unlock();
    } else {
        VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s",
                 "Cannot acquire lock for getInitCreds(), this mean getInitCreds() is updating TGT; so we are good!");
    }
    return reacquireTGT.load();
}

void ADAgent::changePassword(const std::string& /*password*/, bool /*useKrbCache*/)
{
    throw BaseException(__FILE__, __LINE__, "machine password change is not built yet", kNotBuiltRc);
}

void ADAgent::setCredentialCache(const std::string& cacheName)
{
    const ClonedContext context(krbContext.clone());
    vexo::KerberosCCache cache(context.get());
    krb5_error_code code = krb5_cc_resolve(context.get(), cacheName.c_str(), &cache.cache);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "resolve cache"), __FILE__, __LINE__);
    cache.close = true;
    vexo::PrincipalHolder client{context.get()};
    code = krb5_cc_get_principal(context.get(), cache.cache, &client.principal);
    krb5_creds tgt{};
    if (code != 0 || !vexo::validTgt(context.get(), cache.cache, &tgt))
        throw KerberosException(KRB5_CC_NOTFOUND,
                                vexo::stringPrintf("%s does not contain a valid TGT", cacheName.c_str()), __FILE__,
                                __LINE__);
    const int64_t endTime = static_cast<int64_t>(static_cast<uint32_t>(tgt.times.endtime));
    krb5_free_cred_contents(context.get(), &tgt);
    char* name = nullptr;
    code = krb5_unparse_name(context.get(), client.principal, &name);
    if (code != 0)
        throw KerberosException(code, vexo::krb5ErrorText(code, "unparse name"), __FILE__, __LINE__);
    machinePrincipal = name;
    krb5_free_unparsed_name(context.get(), name);
    machineCCache = cacheName;
    // The TGT of the cache is the machine's: nothing asks the keytab while
    // it lasts.
    tgtEndTime = endTime;
    haveInitCreds = true;
}

void ADAgent::findSite()
{
    const std::string preferred = vexo::NetworkState::getPreferredSite(domain);
    if (!preferred.empty()) {
        VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "Agent is in site %s", preferred.c_str());
    } else {
        const bool first = !siteMessageGiven.exchange(true);
        VEXO_LOG(credsLogger(), first ? vexo::Logger::INFO : vexo::Logger::DEBUG,
                 "Cannot find the %s site for this computer's network.  Please add this network to the proper site "
                 "using Active Directory Sites and Services",
                 domain.c_str());
        return;
    }
    vexo::Lock lock(stateMutex);
    if (preferred != site) {
        VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "Changing from site %s to %s", site.c_str(), preferred.c_str());
        site = preferred;
    }
}

void ADAgent::disconnectBindings()
{
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s", "ADAgent::disconnectBindings -- starting");
    std::vector<ADCacheBinding*> copy;
    {
        vexo::Lock lock(bindingsMutex);
        for (const auto& [key, binding] : bindings)
            copy.push_back(binding.get());
    }
    try {
        for (ADCacheBinding* binding : copy)
            binding->unexpectedDisconnect("Network Change");
    } catch (const VEXOException&) {
        VEXO_LOG(credsLogger(), vexo::Logger::WARN, "%s", "Cannot disconnect all bindings");
    }
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s", "ADAgent::disconnectBindings -- ending");
}
