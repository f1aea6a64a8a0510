#include "msrpc/rpcwrap.h"

#include <atomic>
#include <cstdlib>

#include "credapi/syshealth.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "msrpc/netlogon.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "msrpc/rpcerror.h"
#include "msrpc/smbsession.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "runtime/ulkexcept.h"
#include "wire/dn.h"
#include "msrpc/rpcwrap_log.h"

namespace vexo {

const char* const NETLOGON_DEFAULT_BENIGN_ERRORS =
    "0xC0000234 0xC0000202 0xC0000224 0xC0000062 0xC0000063 0xC0000064 0xC0000065 0xC0000066 0xC0000067 "
    "0xC0000068 0xC0000069 0xC000006A 0xC000006B 0xC000006C 0xC000006D 0xC000006E 0xC000006F 0xC0000070 "
    "0xC0000071 0xC0000072 0xC0000073 0xC0000193";

namespace {

constexpr uint32_t kNoSuchUser = 0xC0000064;
constexpr uint32_t kUnexpectedNetworkError = 0xC00000C4;
constexpr uint32_t kNotSupported = 0xC00000BB;
constexpr uint32_t kInvalidParameter = 0xC000000D;
constexpr uint32_t kLogonFailure = 0xC000006D;
constexpr uint32_t kMissingDomain = 87;
constexpr uint32_t kNoServers = 1311;
constexpr int kBlockedName = 1036;
constexpr int kDcFlags = 0x0A;
constexpr const char* kRetryTask = "NetLogonRetryConnect";
constexpr const char* kMainQueue = "bg-MAIN";

LoggerPtr diagLog() { return getDiagLogger(detail::rpcwrapLog()); }

Mutex& netLogonChannelLock()
{
    static Mutex mutex;
    return mutex;
}

// Guarded by netLogonChannelLock.
std::shared_ptr<OpenNetLogon>& cachedChannel()
{
    static std::shared_ptr<OpenNetLogon> channel;
    return channel;
}

std::atomic<time_t> g_cacheStartTime{0};

std::vector<std::string> networkStateDcs(const std::string& adDomain)
{
    SrvEntryList dcs;
    NetworkState::getDCsForDomain(adDomain, SERVICE_SMB, dcs, kDcFlags, false);
    std::vector<std::string> hosts;
    for (const SrvEntry& entry : dcs)
        hosts.push_back(entry.host);
    return hosts;
}

// Both guarded by netLogonChannelLock.
NetLogonDcFinder& dcFinder()
{
    static NetLogonDcFinder finder = networkStateDcs;
    return finder;
}

time_t systemTime() { return std::time(nullptr); }

NetLogonClock& channelClock()
{
    static NetLogonClock clock = systemTime;
    return clock;
}

bool established(const std::shared_ptr<OpenNetLogon>& channel)
{
    return channel && channel->netlogon().loggedOn();
}

void destroyChannel()
{
    std::shared_ptr<OpenNetLogon> old;
    old.swap(cachedChannel());
}

void traceStatus(const char* name, uint32_t status)
{
    VEXO_LOG(getLogger("net.trace"), Logger::TRACE, "O:%s ntStatus=0x%x", name, status);
}

// The DC of the channel, for failure reports.
std::string channelServer(NetLogon& client)
{
    std::string server = client.logonServer();
    if (server.rfind("\\\\", 0) == 0)
        server.erase(0, 2);
    return server;
}

NetLogon& getCachedNetLogonLocked(bool forceNew)
{
    if (!forceNew)
        forceNew = cacheTimeoutElapsed();
    uint32_t status = kUnexpectedNetworkError;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<OpenNetLogon>& channel = cachedChannel();
        if (forceNew || attempt > 0) {
            destroyChannel();
        } else if (channel) {
            if (established(channel))
                return channel->netlogon();
            destroyChannel();
        }
        std::string dc;
        try {
            SamLogonParams params;
            params.RPCParams::setDomainInfo();
            params.negFlags = SamLogonParams::DEFAULT_FLAGS;
            params.authLevel = SamLogonParams::AUTHENTICATE3;
            if (params.adDomain.empty())
                raiseRpc(__FILE__, __LINE__, kMissingDomain, "Missing domain while getting writable DC");
            const std::vector<std::string> dcs = dcFinder()(params.adDomain);
            if (dcs.empty())
                raiseRpc(__FILE__, __LINE__, kNoServers, "No suitable SMB servers found.");
            params.serverDnsName = dcs.front();
            params.serverShortName = dcs.front();
            dc = params.serverDnsName;
            VEXO_LOG(diagLog(), Logger::DIAG, "Creating a new cached NetLogon channel (dc=%s)", dc.c_str());
            channel = std::make_shared<OpenNetLogon>(params);
            channel->openSecureChannel(params);
            VEXO_LOG(diagLog(), Logger::DIAG, "Netlogon secure channel established (dcname=%s)", dc.c_str());
            ResetSubSystemHealth(SUBSYS_SMB);
            NetworkState::reportSuccess(dc);
            break;
        } catch (const VEXOException& e) {
            status = ExceptionToWinCode(e);
            VEXO_LOG(diagLog(), Logger::DIAG, "Netlogon secure channel failed: (dcName=%s) (ntStatus=0x%x)",
                     dc.c_str(), status);
            SetSubSystemHealth(SUBSYS_SMB, e, "Netlogon Secure Channel Setup");
            if (status == kNotSupported)
                break;
            if (!dc.empty())
                NetworkState::reportFailure(dc);
        }
    }
    if (established(cachedChannel()))
        return cachedChannel()->netlogon();
    raiseRpc(__FILE__, __LINE__, status, "Get Netlogon Secure Channel failed");
}

// The shared pattern of the logons: at most two attempts, the second on a
// new channel when the first status counts against the channel.
template <typename Call>
uint32_t runLogon(Call&& call, bool (*benign)(uint32_t))
{
    Lock lock(netLogonChannelLock());
    uint32_t status = kUnexpectedNetworkError;
    for (int attempt = 0; attempt < 2; ++attempt) {
        NetLogon& client = GetCachedNetLogon(attempt > 0);
        try {
            status = call(client);
        } catch (const VEXOException& e) {
            status = ExceptionToWinCode(e);
        }
        if (benign(status))
            break;
        NetworkState::reportFailure(channelServer(client));
    }
    ReleaseNetLogonConnection(false);
    traceStatus("NetLogonSamLogon", status);
    return status;
}

bool networkLogonSettled(uint32_t status) { return status == 0 || isLogonVerdict(status) || isConfiguredError(status); }

bool genericLogonSettled(uint32_t status)
{
    return status == 0 || status == kInvalidParameter || status == kNoSuchUser || status == kLogonFailure ||
           isLogonVerdict(status) || isConfiguredError(status);
}

}  // namespace

NetLogonDcFinder setNetLogonDcFinder(NetLogonDcFinder finder)
{
    Lock lock(netLogonChannelLock());
    NetLogonDcFinder previous = std::move(dcFinder());
    dcFinder() = finder ? std::move(finder) : NetLogonDcFinder(networkStateDcs);
    return previous;
}

NetLogonClock setNetLogonClock(NetLogonClock clock)
{
    Lock lock(netLogonChannelLock());
    NetLogonClock previous = std::move(channelClock());
    channelClock() = clock ? std::move(clock) : NetLogonClock(systemTime);
    return previous;
}

bool isLogonVerdict(uint32_t status)
{
    return (status >= 0xC000006A && status <= 0xC000006F) || status == 0xC0000193;
}

bool isConfiguredError(uint32_t status)
{
    const auto list = Props().getValueList(NETLOGON_BENIGN_ERRORS_KEY, NETLOGON_DEFAULT_BENIGN_ERRORS);
    bool found = false;
    if (list) {
        for (const std::string& entry : *list) {
            const unsigned long long value = std::strtoull(entry.c_str(), nullptr, 0);
            if (static_cast<uint32_t>(value) == status) {
                found = true;
                break;
            }
        }
    }
    if (found)
        VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "NTStatus 0x%08X will not close the NETLOGON secure channel",
                 status);
    else
        VEXO_LOG(detail::rpcwrapLog(), Logger::INFO,
                 "NTStatus 0x%08X received. Abort the NETLOGON secure channel and attempt to re-establish...", status);
    return found;
}

void getUserDomainInfo(std::string& name, std::string& adDomain, std::string& ntlmDomain)
{
    const std::string given = name;
    std::string failure;
    try {
        RpcAgent* agent = rpcAgent();
        ADObject user = agent != nullptr ? agent->findUserByName(name) : ADObject(static_cast<ADObjectImpl*>(nullptr));
        if (!isEmptyObject(user) && !user.attributeExists("_negativeResponse", false)) {
            name = getStringAttr(user, "sAMAccountName", "");
            adDomain = dnToDomain(getStringAttr(user, "_dn", ""));
            NtlmDomainMap* map = agent->domainMap();
            ntlmDomain = map != nullptr ? map->getNtlmDomain(adDomain) : std::string();
            return;
        }
        failure = "Unable to find user " + given + ": " + errorCodeText(kNoSuchUser);
    } catch (const BaseException& e) {
        if (e.rc() == kBlockedName)
            throw;
        failure = e.what();
    } catch (const VEXOException& e) {
        failure = e.what();
    }
    VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "Failed to find user or host '%s': %s", given.c_str(),
             failure.c_str());
    raiseRpc(__FILE__, __LINE__, kNoSuchUser, "Unable to find user or host %s", given.c_str());
}

bool cacheTimeoutElapsed(time_t now)
{
    time_t start = g_cacheStartTime.load();
    if (start == 0) {
        g_cacheStartTime.store(now);
        return false;
    }
    const std::string text = trim(Props().get(NETLOGON_CACHE_TIMEOUT_KEY, ""));
    if (text.empty())
        return false;
    unsigned long long limit = std::strtoull(text.c_str(), nullptr, 0);
    if (limit > 0xFFFFFFFFULL)
        limit = 0xFFFFFFFFULL;
    if (limit == 0 || static_cast<long long>(limit) >= static_cast<long long>(now - start))
        return false;
    g_cacheStartTime.store(0);
    return true;
}

bool cacheTimeoutElapsed()
{
    Lock lock(netLogonChannelLock());
    return cacheTimeoutElapsed(channelClock()());
}

void ReleaseNetLogonConnection(bool force)
{
    Lock lock(netLogonChannelLock());
    if (!cachedChannel())
        return;
    if (!force) {
        const std::string value = toLower(trim(Props().get(NETLOGON_CACHE_CONNECTION_KEY, "")));
        if (value != "false" && value != "no" && value != "0")
            return;
    }
    VEXO_LOG(detail::rpcwrapLog(), Logger::TRACE, "%s", "Closing NetLogon connection...");
    cachedChannel()->close();
    destroyChannel();
}

uint32_t ExceptionToWinCode(const VEXOException& e)
{
    const uint32_t status = ExceptionToNtStatus(e);
    VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "ExceptionToWinCode: 0x%x", status);
    return status;
}

NetLogon& GetCachedNetLogon(bool forceNew)
{
    Lock lock(netLogonChannelLock());
    try {
        return getCachedNetLogonLocked(forceNew);
    } catch (const VEXOException&) {
        const long delay = Props().getTime(NETLOGON_RETRY_KEY, 's', 0);
        if (delay > 0) {
            VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "%s", "NetLogon Connect Failed. Will retry later");
            postEvent(kRetryTask, delay, NetLogonRetryConnect, nullptr, true, false, kMainQueue);
        } else {
            VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "%s", "NetLogon Connect Failed. Will not retry");
        }
        throw;
    }
}

void NetLogonRetryConnect(void*)
{
    VEXO_LOG(detail::rpcwrapLog(), Logger::DEBUG, "%s", "NetLogon Retry Connect...");
    try {
        Lock lock(netLogonChannelLock());
        if (established(cachedChannel()))
            return;
        GetCachedNetLogon(true);
        VEXO_LOG(detail::rpcwrapLog(), Logger::INFO, "%s", "NetLogon retry connect success");
    } catch (const VEXOException&) {
        // A configured delay has already posted the next attempt.
    }
}

bool isCachedChannelEstablished()
{
    Lock lock(netLogonChannelLock());
    return established(cachedChannel());
}

std::shared_ptr<NetLogon> PeekCachedNetLogon()
{
    Lock lock(netLogonChannelLock());
    const std::shared_ptr<OpenNetLogon>& channel = cachedChannel();
    if (!established(channel))
        return nullptr;
    return std::shared_ptr<NetLogon>(channel, &channel->netlogon());
}

uint32_t NetLogonSamLogonGenericInfo(const std::string& package, const std::string& domain, const std::string& data,
                                     std::string& validation)
{
    return runLogon(
        [&](NetLogon& client) {
            std::string payload;
            if (package == "Kerberos")
                client.encryptLogonData(data, payload);
            else
                payload = data;
            return client.samLogonGenericInfo(package, domain, payload, validation);
        },
        genericLogonSettled);
}

uint32_t NetLogonValidatePac(const std::string& domain, const std::string& message)
{
    try {
        std::string validation;
        return NetLogonSamLogonGenericInfo("Kerberos", domain, message, validation);
    } catch (const RPCException& e) {
        return static_cast<uint32_t>(e.rc());
    }
}

uint32_t NetLogonSamLogon(const std::string& user, const std::string& challenge, const std::string& ntResponse,
                          const std::string& otherResponse, uint32_t parameterControl, std::string& sessionKey,
                          std::string& validation)
{
    std::string account = user;
    std::string adDomain;
    std::string ntlmDomain;
    getUserDomainInfo(account, adDomain, ntlmDomain);
    return runLogon(
        [&](NetLogon& client) {
            return client.samLogonNetworkLogon(account, ntlmDomain, challenge, ntResponse, otherResponse,
                                               parameterControl, sessionKey, validation);
        },
        networkLogonSettled);
}

uint32_t NetLogonGetDomainInfo(const WorkstationInfo& info)
{
    Lock lock(netLogonChannelLock());
    uint32_t status = kUnexpectedNetworkError;
    for (int attempt = 0; attempt < 2; ++attempt) {
        NetLogon& client = GetCachedNetLogon(attempt > 0);
        try {
            status = client.getDomainInfo(info);
        } catch (const VEXOException& e) {
            status = ExceptionToWinCode(e);
        }
        ReleaseNetLogonConnection(false);
        if (status == 0)
            break;
    }
    return status;
}

}  // namespace vexo
