// The machine-password change: a small state machine in the agent's
// password-change record (Start, Change, Verify, Keytab, Post), serialised
// by pwdChangeMutex. The change runs in the caller's thread; when only the
// verification fails and retries are configured it goes on in "Verify
// Password" events on the time queue "bg-MAIN". Channel
// "base.adagent.pwdchange", DIAG lines on its "diag." companion.
#include "agent/adagent.h"
#include "agent/adagent_internal.h"
#include "agent/agent_kerberos_ops.h"

#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "credapi/health.h"
#include "credapi/protected_credential.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "krb5/krb5keytab.h"
#include "net/findsrv.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Built before main: the change's messages go here.
const std::string kPwdChangeChannel = "base.adagent.pwdchange";

const vexo::LoggerPtr& pwdLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger(kPwdChangeChannel);
    return logger;
}

const vexo::LoggerPtr& pwdDiag()
{
    static const vexo::LoggerPtr logger = vexo::getDiagLogger(pwdLogger());
    return logger;
}

enum State { Idle = 0, Start = 1, Change = 2, Verify = 3, Keytab = 4, Post = 5 };
enum Status {
    InProgress = 1,
    Success = 2,
    FailedBefore = 3,
    ChangeFailed = 4,
    VerifyFailed = 5,
    KeytabFailed = 6,
    Unknown = 7,
};

constexpr int kInProgressRc = 1039;
constexpr int kComputerAttributesRc = 1031;
constexpr int kUnhandledStateRc = 1;
constexpr krb5_deltat kVerifyLifetime = 31536000;
constexpr int kDesOnlyFlag = 0x200000;
const char* const kRetriesKey = "agentrix.krb5.password.change.verify.retries";
const char* const kIntervalKey = "agentrix.krb5.password.change.verify.interval";

// A configuration value as a decimal number; absent or empty: 0.
int decimalSetting(const char* key)
{
    const std::string text = vexo::Props().get(key, "");
    return text.empty() ? 0 : static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

using vexo::agent_detail::wipe;

// The library knows a single-DES type.
bool libraryHasDes() { return krb5_c_valid_enctype(1) != 0 || krb5_c_valid_enctype(3) != 0; }

int failureStatus(int state)
{
    switch (state) {
    case Start:
        return FailedBefore;
    case Change:
        return ChangeFailed;
    case Verify:
        return VerifyFailed;
    case Keytab:
        return KeytabFailed;
    default:
        return Unknown;
    }
}

// The "Verify Password" event.
void pwdChangeRetryEvent(void* /*argument*/)
{
    if (ADAgent* agent = ADAgent::instance(false, false))
        agent->pwdChangeRetry();
}

}  // namespace

namespace vexo {

void PwdChangeRecord::releaseKerberos()
{
    if (context != nullptr) {
        krb5_free_cred_contents(context, &creds);
        krb5_free_context(context);
    }
    creds = krb5_creds{};
    context = nullptr;
}

}  // namespace vexo

const char* ADAgent::pwdChangeStateName(int state)
{
    switch (state) {
    case Idle:
        return "Idle";
    case Start:
        return "Start";
    case Change:
        return "Change";
    case Verify:
        return "Verify";
    case Keytab:
        return "Keytab";
    default:
        return "Unknown";
    }
}

const char* ADAgent::pwdChangeStatusText(int status)
{
    switch (status) {
    case 0:
        return "No password change attempts since last agentrix restart";
    case InProgress:
        return "In progress";
    case Success:
        return "Success";
    case FailedBefore:
        return "Failed prior to password change attempt";
    case ChangeFailed:
        return "Password change failed";
    case VerifyFailed:
        return "Password verification process failed";
    case KeytabFailed:
        return "Updating Keytab failed";
    default:
        return "Unknown";
    }
}

std::string ADAgent::pwdChangeReport()
{
    const time_t last = static_cast<time_t>(pwdChange.lastAttempt.load());
    if (last == 0)
        return "No password change attempt since last adagent restart";
    return "Last Password Change Attempt: " + vexo::ctimeString(&last) + " Status: " +
           pwdChangeStatusText(pwdChange.status.load());
}

void ADAgent::setKPasswdServer(const std::string& name)
{
    vexo::SrvEntryList controllers;
    try {
        vexo::NetworkState::getDCsForDomain(name, vexo::SERVICE_KPASSWD, controllers, 0, false);
    } catch (const VEXOException& error) {
        VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "getDCsForDomain failed : %s", error.what());
        return;
    }
    if (controllers.empty())
        return;
    vexo::NetworkState::setForcedKdc(name, controllers.front().host);
    vexo::NetworkState::setForcedKdcCheck(false);
}

void ADAgent::clearForcedKdc()
{
    vexo::NetworkState::clearForcedKdcs();
    vexo::NetworkState::setForcedKdcCheck(false);
}

bool ADAgent::changePassword(const std::string& password, bool useKrbCache)
{
    VEXO_LOG(pwdDiag(), vexo::Logger::DIAG, "changePassword - useKrbCache=%d", useKrbCache ? 1 : 0);
    vexo::Lock lock(pwdChangeMutex);
    if (pwdChange.state != Idle) {
        VEXO_LOG(pwdDiag(), vexo::Logger::DIAG, "Already changing password state = %d", pwdChange.state);
        throw BaseException(__FILE__, __LINE__, "Password change is in progress", kInProgressRc);
    }
    pwdChange.lastAttempt = static_cast<int64_t>(std::time(nullptr));
    pwdChange.state = Start;
    pwdChange.status = InProgress;
    pwdChange.newPassword = password;
    pwdChange.useKrbCache = useKrbCache;
    pwdChange.retryRemaining = decimalSetting(kRetriesKey);
    pwdChange.verifyInterval = decimalSetting(kIntervalKey);
    pwdChange.inForeground = true;
    return pwdChangeFSM();
}

void ADAgent::pwdChangeRetry()
{
    VEXO_LOG(pwdDiag(), vexo::Logger::DIAG, "chgPwdRetry RetryCount=%d", pwdChange.retryRemaining);
    vexo::Lock lock(pwdChangeMutex);
    // Nothing to resume once the change has ended: its outcome stays.
    if (pwdChange.status != InProgress)
        return;
    pwdChange.inForeground = false;
    (void)pwdChangeFSM();
}

bool ADAgent::pwdChangeFSM()
{
    try {
        setKPasswdServer(domain);
        while (pwdChange.status == InProgress) {
            switch (pwdChange.state) {
            case Start:
                pwdChangeStart();
                break;
            case Change:
                pwdChangeExchange();
                break;
            case Verify:
                pwdChangeVerify();
                break;
            case Keytab:
                pwdChangeKeytab();
                break;
            case Post:
                pwdChangePost();
                break;
            default:
                // No step sets such a state: end the change rather than spin.
                VEXO_LOG(pwdLogger(), vexo::Logger::ERROR, "%s", "Unhandled PWD Change State!!");
                throw BaseException(__FILE__, __LINE__, "Unhandled PWD Change State!!", kUnhandledStateRc);
            }
        }
    } catch (const VEXOException& error) {
        vexo::SetSubSystemHealth(vexo::HEALTH_HOST_PWD, error, "Host change password");
        clearForcedKdc();
        const int failed = failureStatus(pwdChange.state);
        const bool retried = pwdChangeReschedule();
        if (pwdChange.inForeground) {
            if (retried)
                throw BaseException(__FILE__, __LINE__, "Password change verification is in progress",
                                    kInProgressRc);
            pwdChangeDone(failed);
            throw;
        }
        if (!retried)
            pwdChangeDone(failed);
        return false;
    } catch (...) {
        // Whatever else fails must not leave the change in progress for good.
        clearForcedKdc();
        pwdChangeDone(failureStatus(pwdChange.state));
        throw;
    }
    clearForcedKdc();
    // Success, or the partial outcome of a Samba copy left behind: the
    // keytab changed in both, so the proxy credential follows it.
    const int outcome = pwdChange.status;
    pwdChangeDone(outcome);
    resealHttpProxyCredential();
    return outcome == Success;
}

void ADAgent::resealHttpProxyCredential()
{
    vexo::ProtectedCredential credential("httpproxy");
    credential.path = vexo::getDataDir() + credential.name + ".cred";
    struct stat info {};
    if (::stat(credential.path.c_str(), &info) != 0) {
        VEXO_LOG(pwdLogger(), vexo::Logger::TRACE, "The http proxy credential file '%s' does not exist",
                 credential.path.c_str());
        return;
    }
    try {
        credential.load(true);
        credential.reseal();
        credential.save();
    } catch (const VEXOException& error) {
        VEXO_LOG(pwdLogger(), vexo::Logger::WARN, "Failed to reseal the http proxy credential: %s (rc:%d)",
                 error.what(), static_cast<int>(error.rc()));
    }
}

void ADAgent::pwdChangeStart()
{
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "PWD FSM: Start");
    pwdChange.releaseKerberos();
    pwdChange.context = krbContext.clone();
    std::shared_ptr<ADBinding> binding;
    bool bound = false;
    if (pwdChange.useKrbCache)
        bound = krbCacheBind(binding, &pwdChange.creds);
    if (!bound)
        krbResetBind(binding, &pwdChange.creds);
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Refreshing computer object before password change");
    pwdChange.computer = findComputer(binding.get(), false);
    // A DES-only account needs single-DES keys that this Kerberos library
    // cannot make: changing its password would leave a keytab that does
    // not hold it.
    const int control = vexo::getIntAttr(pwdChange.computer, "userAccountControl", 0);
    if ((control & kDesOnlyFlag) != 0 && !libraryHasDes())
        throw BaseException(__FILE__, __LINE__,
                            vexo::stringPrintf("Computer account %s allows DES keys only; the Kerberos library "
                                               "supports no DES key, so the password is not changed",
                                               vexo::machineAccountName().c_str()),
                            kComputerAttributesRc);
    pwdChange.state = Change;
    pwdChange.status = InProgress;
}

void ADAgent::pwdChangeExchange()
{
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Changing the machine password now");
    std::string copy = pwdChange.newPassword;
    try {
        vexo::agentKerberosOps().changePassword(pwdChange.context, &pwdChange.creds, copy);
        wipe(copy);
    } catch (const KerberosException& error) {
        // Whether the server took the password is for Verify to find out.
        wipe(copy);
        VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "Change password exception %s. Proceeding away.", error.what());
    } catch (...) {
        wipe(copy);
        throw;
    }
    pwdChange.state = Verify;
    pwdChange.status = InProgress;
}

void ADAgent::pwdChangeVerify()
{
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Testing new machine password");
    const std::string account = vexo::machineAccountName();
    krb5_context context = pwdChange.context;
    krb5_creds creds{};
    const int code = vexo::agentKerberosOps().credentialsByName(context, account, pwdChange.newPassword, &creds,
                                                                account.c_str(), kVerifyLifetime);
    if (code != 0) {
        krb5_free_cred_contents(context, &creds);
        throw KerberosException(code, error_message(code), __FILE__, __LINE__);
    }
    try {
        pwdChange.newKvno = kvnoFromCreds(&creds);
    } catch (...) {
        krb5_free_cred_contents(context, &creds);
        throw;
    }
    krb5_free_cred_contents(context, &creds);
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "Get credentials with new machine password: Success. New kvno=%d",
             pwdChange.newKvno);
    pwdChange.state = Keytab;
    pwdChange.status = InProgress;
}

void ADAgent::pwdChangeKeytab()
{
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Updating keytab after password change");
    vexo::ADObject& computer = pwdChange.computer;
    const int control = vexo::getIntAttr(computer, "userAccountControl", 0);
    if (!computer.attributeExists("servicePrincipalName", true) || !computer.attributeExists("sAMAccountName", true))
        throw BaseException(__FILE__, __LINE__, "Missing computer attributes (SPN or Name) needed to write the keytab",
                            kComputerAttributesRc);
    krb5_context context = pwdChange.context;
    vexo::PrincipalHolder principal{context};
    const krb5_error_code parsed = krb5_parse_name(context, machinePrincipal.c_str(), &principal.principal);
    if (parsed != 0)
        throw KerberosException(parsed, vexo::krb5ErrorText(parsed, "Failed sname to princ"), __FILE__, __LINE__);
    const vexo::ADValues& spnValues = computer["servicePrincipalName"].m_values;
    const std::vector<std::string> spns(spnValues.begin(), spnValues.end());
    std::vector<int> encTypes;
    vexo::GetAllKeytabEncTypes(encTypes);
    krb5_data password{};
    password.data = pwdChange.newPassword.data();
    password.length = static_cast<unsigned int>(pwdChange.newPassword.size());
    vexo::agentKerberosOps().writeKeytab(context, &password, principal.principal, spns, vexo::machineAccountName(),
                                         static_cast<unsigned int>(pwdChange.newKvno), encTypes,
                                         (control & kDesOnlyFlag) != 0, "", "agentrix", 0);
    pwdChange.status = KeytabFailed;
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Testing new keytab entries");
    try {
        getInitCreds(false, false, true);
    } catch (const VEXOException& error) {
        VEXO_LOG(pwdLogger(), vexo::Logger::ERROR, "Failed to obtain ticket via new keytab after successful change (%s).",
                 error.what());
        throw;
    }
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "New keytab entries test: Success");
    pwdChange.state = Post;
    pwdChange.status = InProgress;
}

void ADAgent::pwdChangePost()
{
    // Samba's copy failing does not undo the change: the step completes and
    // its outcome says what was left behind.
    const std::optional<VEXOException> sambaFailure = sambaSync(pwdChange.newPassword);
    if (!started.load()) {
        postStart();
    } else if ((dcBinding != nullptr && !dcBinding->isHealthy()) || (gcBinding != nullptr && !gcBinding->isHealthy())) {
        VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Post event for running ageBinding");
        (void)scheduleAgeBindings(0);
    }
    clearForcedKdc();
    pwdChange.state = Idle;
    if (sambaFailure) {
        vexo::SetSubSystemHealth(vexo::HEALTH_HOST_PWD, *sambaFailure, "Host change password");
        pwdChange.status = Unknown;
        VEXO_LOG(pwdLogger(), vexo::Logger::WARN,
                 "Machine password changed and tested, but Samba still holds the old one: %s", sambaFailure->what());
        return;
    }
    vexo::ResetSubSystemHealth(vexo::HEALTH_HOST_PWD);
    pwdChange.status = Success;
    VEXO_LOG(pwdLogger(), vexo::Logger::DEBUG, "%s", "Machine password complete: Changed and tested successfully!");
}

bool ADAgent::pwdChangeReschedule()
{
    VEXO_LOG(pwdDiag(), vexo::Logger::DIAG, "pwdChangeReschedule: state=%s inForeground=%s retryRemaining=%d",
             pwdChangeStateName(pwdChange.state), pwdChange.inForeground ? "yes" : "no", pwdChange.retryRemaining);
    if (pwdChange.state != Verify)
        return false;
    if (pwdChange.retryRemaining < 1) {
        pwdChangeDone(VerifyFailed);
        return false;
    }
    try {
        // Without the queue no event would ever resume the change.
        if (!vexo::postEvent("Verify Password", pwdChange.verifyInterval, pwdChangeRetryEvent, nullptr, false, false,
                             "bg-MAIN"))
            throw BaseException(__FILE__, __LINE__, "no time queue bg-MAIN", kUnhandledStateRc);
    } catch (const VEXOException& error) {
        VEXO_LOG(pwdLogger(), vexo::Logger::ERROR, "pwdChangeReschedule: TimeQ post failed: %s", error.what());
        return false;
    }
    --pwdChange.retryRemaining;
    return true;
}

void ADAgent::pwdChangeDone(int status)
{
    pwdChange.state = Idle;
    pwdChange.status = status;
    pwdChange.retryRemaining = 0;
    pwdChange.verifyInterval = 0;
    wipe(pwdChange.newPassword);
    pwdChange.releaseKerberos();
    if (pwdChange.computer)
        pwdChange.computer = vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
}
