// The agent's machine credentials: the Kerberos time of day, the TGT's
// staleness, acquisition from the machine keytab with its failure handling,
// the request for a new TGT, the agent's site and the network change; the bindings and the Samba hand-over
// of the machine-password change and the load-balancing questions of the
// binding refresh. Channel "base.adagent".
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/agent_kerberos_ops.h"
#include "agent/machine_ccache.h"

#include "cache/adcachebind.h"
#include "credapi/health.h"
#include "credapi/samba_interop.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/adhelpers.h"
#include "krb5/find_kdc.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5keytab.h"
#include "net/findsrv.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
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

using vexo::agent_detail::ClonedContext;

// The missing-site message is given at INFO once per process.
std::atomic<bool> siteMessageGiven{false};

// What a reset computer account's password is made of: at most this many
// characters of its pre-Windows-2000 name.
constexpr size_t kResetPasswordLength = 14;
constexpr krb5_deltat kResetLifetime = 31536000;
const char* const kPasswordService = "kadmin/changepw";

using vexo::agent_detail::wipe;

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
        tgtEndTime = static_cast<int64_t>(vexo::agentKerberosOps().storeMachineCreds(
            context.get(), machineCCache, client.principal, tgtLifetime));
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
            // A Samba copy left behind is the change's own report; the
            // machine's credentials are good either way.
            (void)changePassword(password.str(), false);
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

int ADAgent::kvnoFromCreds(krb5_creds* creds)
{
    krb5_ticket* ticket = nullptr;
    const krb5_error_code code = krb5_decode_ticket(&creds->ticket, &ticket);
    if (code != 0)
        throw KerberosException(code, std::string("kvnoFromCreds:") + error_message(code), __FILE__, __LINE__);
    const int kvno = static_cast<int>(ticket->enc_part.kvno);
    const ClonedContext context(krbContext.clone());
    krb5_free_ticket(context.get(), ticket);
    return kvno;
}

bool ADAgent::krbCacheBind(std::shared_ptr<ADBinding>& binding, krb5_creds* creds)
{
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s", "Attempting binding with current machine credentials");
    bool bound = false;
    if (dcBinding != nullptr && dcBinding->isHealthy()) {
        try {
            const std::string kdc = vexo::NetworkState::getForcedKdc(domain);
            krb5_context context = pwdChange.context;
            vexo::PrincipalHolder client{context};
            const krb5_error_code code = krb5_parse_name(context, machinePrincipal.c_str(), &client.principal);
            if (code != 0)
                throw KerberosException(code, vexo::krb5ErrorText(code, "Failed sname to princ"), __FILE__,
                                        __LINE__);
            (void)vexo::getMachineCreds(context, client.principal, creds, tgtLifetime, kPasswordService);
            binding = vexo::agentKerberosOps().makeBinding(domain, vexo::getMachineCCache(), &krbContext, false, kdc,
                                                           "");
            binding->connect(kdc, "", false);
            bound = true;
        } catch (const VEXOException&) {
            VEXO_LOG(credsLogger(), vexo::Logger::WARN, "%s", "Can't bind using current machine credentials.");
        }
    }
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "Bind using current machine credentials: %s", bound ? "Yes" : "No");
    return bound;
}

void ADAgent::krbResetBind(std::shared_ptr<ADBinding>& binding, krb5_creds* creds)
{
    const std::string host = vexo::machineAccountName();
    std::string lowered = vexo::toLower(vexo::prew2kHostName());
    const vexo::Shredder pwd(lowered.substr(0, kResetPasswordLength));
    wipe(lowered);
    // The password is a secret like any other: the log shows it hidden.
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "Machine password reset? Try binding as host=%s pwd=%s",
             host.c_str(), "<hidden>");
    krb5_context context = pwdChange.context;
    // What an earlier bind left in creds is freed first.
    krb5_free_cred_contents(context, creds);
    *creds = krb5_creds{};
    // The password-change service accepts only an initial ticket for it.
    const int code = vexo::agentKerberosOps().credentialsByName(context, host, pwd.str(), creds, kPasswordService,
                                                                kResetLifetime);
    if (code != 0) {
        VEXO_LOG(credsLogger(), vexo::Logger::ERROR, "%s",
                 "Can't use default machine password. Please reset computer account in Active Directory");
        throw KerberosException(code, vexo::krb5ErrorText(code, "resetPassword"), __FILE__, __LINE__);
    }
    try {
        VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "changePassword - binding as hostuser=%s password=%s",
                 host.c_str(), "<hidden>");
        const std::string kdc = vexo::NetworkState::getForcedKdc(domain);
        binding = vexo::agentKerberosOps().makeUserBinding(domain, host, pwd.str(), getSite(), false, kdc,
                                                           krb5_dc_locator_callback);
        binding->connect(kdc, "", false);
    } catch (const VEXOException& error) {
        VEXO_LOG(credsLogger(), vexo::Logger::ERROR,
                 "Can't bind using default machine password (%s). Please reset the computer account in Active "
                 "Directory",
                 error.what());
        throw;
    }
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s", "Machine password reset bind: Success");
}

std::optional<VEXOException> ADAgent::sambaSync(const std::string& password)
{
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "%s", "Check if we are sharing password with Samba");
    try {
        vexo::SambaInterop samba(domain, vexo::prew2kHostName(), "");
        samba.syncPassword(password);
    } catch (const VEXOException& error) {
        // Winbind would go on with a password the domain no longer takes.
        VEXO_LOG(credsLogger(), vexo::Logger::WARN, "Did not synchronize password with samba: %s", error.what());
        return error;
    }
    return std::nullopt;
}

std::string ADAgent::getBestLocalSiteDC(const std::string& name, bool gc)
{
    try {
        vexo::SrvEntryList controllers;
        vexo::NetworkState::getDCsForDomain(name, gc ? vexo::SERVICE_GC : vexo::SERVICE_LDAP, controllers, 0x50,
                                            false);
        if (!controllers.empty()) {
            const std::string first = controllers.front().host;
            const vexo::DCInfoPtr info = vexo::NetworkState::getDCInfo(first, true);
            if (info && (info->flags & vexo::DCInfo::FLAG_CLOSEST) != 0)
                return first;
        }
    } catch (const VEXOException& error) {
        VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "getBestLocalSiteDC failed : %s", error.what());
    }
    return "";
}

bool ADAgent::forceRefreshBinding(ADHealingBinding* binding)
{
    const std::string force = vexo::toLower(vexo::Props().get("agentrix.binding.refresh.force", ""));
    if (force != "true" && force != "yes" && force != "1")
        return false;
    const long interval = vexo::Props().getTime("agentrix.binding.refresh.interval", 'm', 30);
    const time_t connected = binding->connectTime();
    if (static_cast<long>(std::time(nullptr) - connected) < interval)
        return false;
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG, "Load balancing: Force refresh of local site AD bind: %s",
             binding->getServer().c_str());
    return true;
}
