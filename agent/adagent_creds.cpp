// The agent's machine credentials: the Kerberos time of day, the TGT's
// staleness, acquisition from the machine keytab and the request for a new
// TGT; and the start-up step that needs them. Channel "base.adagent".
#include "agent/adagent.h"

#include "krb5/adhelpers.h"
#include "krb5/krb5keytab.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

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

void ADAgent::getInitCreds(bool checkStale, bool /*allowReset*/, bool force)
{
    if (!force && haveInitCreds.load() && (!checkStale || !isTGTStale()))
        return;
    vexo::Lock lock(initCredsMutex);
    VEXO_LOG(credsLogger(), vexo::Logger::DEBUG,
             "(re)acquiring Init credentials: reacquireTGT=%d, force=%d, checkStale=%d", reacquireTGT.load() ? 1 : 0,
             force ? 1 : 0, checkStale ? 1 : 0);
    if (machinePrincipal.empty())
        machinePrincipal = vexo::getMachinePrincipalName();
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
    haveInitCreds = true;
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

void ADAgent::postStart()
{
    if (starting.load() || started.load() || postStartRunning.load())
        return;
    postStartRunning = true;
    try {
        getInitCreds(false, true, false);
    } catch (...) {
        postStartRunning = false;
        throw;
    }
    postStartRunning = false;
    started = true;
}
