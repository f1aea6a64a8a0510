// The NETLOGON secure channel that the process keeps open to a domain
// controller of its domain, and the calls that use it: pass-through NTLM
// logons, PAC checks, generic logons and the workstation's domain
// information. One channel per process, made on first use, reused,
// replaced when it fails or grows older than
// "agentrix.netlogon.cache.conn.timeout", closed after each call when
// "agentrix.netlogon.cache.connection" says so, and re-created in the
// background ("agentrix.netlogon.retry.connect.timeout") after a failed
// set-up. Set-up failures are reported as the health of "SMB".
//
// A failed logon counts against the channel unless its status is in
// "agentrix.netlogon.benign.errors": the DC is reported and the logon is
// sent once more on a new channel. A user's own verdict (wrong password,
// logon failure, restrictions, expired account) is never resent and never
// blames the DC, whatever the list says: resending a wrong password only
// brings the account nearer its lockout.
//
// netLogonChannelLock serialises every use of the channel; the channel is
// held by a shared pointer, so a peek keeps a live object even when a
// wrapper replaces it. Channel "smb.rpc.rpcwrap" (DIAG lines on its "diag."
// companion), the final statuses on "net.trace" at TRACE.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VEXOException;

namespace vexo {

class NetLogon;
class OpenNetLogon;
struct WorkstationInfo;

inline constexpr const char* NETLOGON_BENIGN_ERRORS_KEY = "agentrix.netlogon.benign.errors";
inline constexpr const char* NETLOGON_CACHE_TIMEOUT_KEY = "agentrix.netlogon.cache.conn.timeout";
inline constexpr const char* NETLOGON_CACHE_CONNECTION_KEY = "agentrix.netlogon.cache.connection";
inline constexpr const char* NETLOGON_RETRY_KEY = "agentrix.netlogon.retry.connect.timeout";
// The statuses that leave the channel alone unless configured otherwise.
extern const char* const NETLOGON_DEFAULT_BENIGN_ERRORS;

// Where the cached channel finds the controllers of its AD domain, best
// first: NetworkState's selection for SMB (writable, probed afresh) unless
// another finder is installed (an empty one restores it).
using NetLogonDcFinder = std::function<std::vector<std::string>(const std::string& adDomain)>;
// The time of the channel's ageing: the system clock unless another is
// installed (an empty one restores it).
using NetLogonClock = std::function<time_t()>;
// Each returns what it replaces.
NetLogonDcFinder setNetLogonDcFinder(NetLogonDcFinder finder);
NetLogonClock setNetLogonClock(NetLogonClock clock);

// Whether the status is in the benign list (DEBUG when it is, INFO when
// the channel is to be re-established).
bool isConfiguredError(uint32_t status);
// A user's own authentication verdict: never resent, never a DC failure.
bool isLogonVerdict(uint32_t status);
// The account of a name: name becomes its sAMAccountName, with its AD and
// NTLM domains. RPCException 0xC0000064 "Unable to find user or host <name>"
// when there is none; a blocked name (BaseException 1036) passes.
void getUserDomainInfo(std::string& name, std::string& adDomain, std::string& ntlmDomain);
// Whether the cache period has run out at now (the next call starts a new
// one); without an argument, now is the channel's clock.
bool cacheTimeoutElapsed(time_t now);
bool cacheTimeoutElapsed();
// Closes and forgets the channel unless configured to keep it (force:
// always).
void ReleaseNetLogonConnection(bool force);
// The NT status of a failure (0xC00000C4 for one outside the network
// families).
uint32_t ExceptionToWinCode(const VEXOException& e);
// The established channel's client, set up when needed (two attempts);
// RPCException "Get Netlogon Secure Channel failed" with the last status.
// The caller holds netLogonChannelLock.
NetLogon& GetCachedNetLogon(bool forceNew);
// The run-queue task of the background retry.
void NetLogonRetryConnect(void* unused);
bool isCachedChannelEstablished();
// The established channel's client, or none; the pointer keeps the channel
// alive.
std::shared_ptr<NetLogon> PeekCachedNetLogon();

// Logons through the channel; the DC's status (or the failure's).
uint32_t NetLogonSamLogonGenericInfo(const std::string& package, const std::string& domain, const std::string& data,
                                     std::string& validation);
// The PAC verification message checked by the DC; an RPCException's code.
uint32_t NetLogonValidatePac(const std::string& domain, const std::string& message);
uint32_t NetLogonSamLogon(const std::string& user, const std::string& challenge, const std::string& ntResponse,
                          const std::string& otherResponse, uint32_t parameterControl, std::string& sessionKey,
                          std::string& validation);
uint32_t NetLogonGetDomainInfo(const WorkstationInfo& info);

}  // namespace vexo
