// Which services of a domain controller answer from here (ProbePorts), with
// its UDP Kerberos and SNTP probes. Channel "network.state".
#include "discovery/portprobe.h"

#include "discovery/network_agent.h"
#include "discovery/adsettime.h"
#include "net/connectutil.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "discovery/smbprobe.h"
#include "runtime/string_util.h"
#include "runtime/time_util.h"
#include "runtime/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vexo {

namespace {

const LoggerPtr& networkStateLog()
{
    static thread_local LoggerPtr logger = getLogger("network.state");
    return logger;
}

constexpr int kKerberosPort = 88;
constexpr int kSmbPort = 445;

// The TCP port of each service that has one, in the order they are probed.
struct PortOfService {
    int port;
    int service;
};
constexpr PortOfService kTcpPorts[] = {
    {389, SERVICE_LDAP}, {3268, SERVICE_GC}, {88, SERVICE_KDC}, {464, SERVICE_KPASSWD}, {445, SERVICE_SMB},
};

bool ipv4Address(const std::string& text, int port, sockaddr_in& out)
{
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

// "krb5.forcetcp" (default true) or "krb5.udp.preference.limit" below 2.
bool kerberosOverTcpOnly()
{
    if (Props().getBool("krb5.forcetcp", true))
        return true;
    const std::string limit = Props().get("krb5.udp.preference.limit", "");
    return !limit.empty() && std::strtol(limit.c_str(), nullptr, 10) < 2;
}

bool checkKpasswd(const DCInfo& record)
{
    Properties& props = Props();
    return (record.domain == joinedDomain() &&
            props.getTime("agentrix.krb5.password.change.interval", 'd', 28) != 0) ||
           props.getBool("pam.allow.password.change", true);
}

// LDAP and SMB port checks, by what the agent knows of the domain.
uint32_t directoryServices(const DCInfo& record)
{
    NetworkAgent* agent = networkAgent();
    if (agent == nullptr)
        return serviceBit(SERVICE_LDAP) | serviceBit(SERVICE_SMB);
    if (agent->isMitRealm(record.domain))
        return 0;
    if (agent->isOutboundOnlyTrust(record.domain, false))
        return serviceBit(SERVICE_SMB);
    return serviceBit(SERVICE_LDAP) | serviceBit(SERVICE_SMB);
}

// One UDP attempt: connect, write and read share the one time-out record.
bool kerberosAttempt(int fd, const sockaddr_in& kdc, struct timeval timeout)
{
    if (connectWithTimeout(fd, reinterpret_cast<const sockaddr*>(&kdc), sizeof(kdc), &timeout) != 0)
        return false;
    const std::vector<uint8_t>& request = probeAsReq();
    if (writeWithTimeout(fd, request.data(), request.size(), &timeout) < 1)
        return false;
    uint8_t reply[512];
    return readWithTimeout(fd, reply, sizeof(reply), &timeout) >= 1;
}

}  // namespace

bool TryKerbUdp(const DCInfo& record, const std::string& address)
{
    (void)record;  // the request names no realm of the record: any answer will do
    sockaddr_in kdc{};
    if (!ipv4Address(address, kKerberosPort, kdc))
        return false;
    const auto pattern = Props().getValueList("dc.deep.sweep.pattern", "1.0, 2.0, 5.0, 10.0");
    for (const std::string& number : *pattern) {
        const double seconds = std::strtod(number.c_str(), nullptr);
        if (!(seconds > 0.0) || !std::isfinite(seconds)) {
            VEXO_LOG(networkStateLog(), Logger::WARN, "Invalid sweep timer value %s", number.c_str());
            continue;
        }
        struct timeval timeout {};
        timeout.tv_sec = static_cast<time_t>(seconds);
        timeout.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1000000.0);

        const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (fd < 0) {
            const int err = errno;
            VEXO_LOG(networkStateLog(), Logger::WARN, "TryKerbUdp: socket failed errno=%d (%s)", err,
                     errnoText(err).c_str());
            return false;
        }
        UniqueFd socket(fd);
        if (kerberosAttempt(fd, kdc, timeout))
            return true;
    }
    return false;
}

bool TryNTP(const std::string& address)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            getNtpTime(address);
            return true;
        } catch (const VEXOException& e) {
            VEXO_LOG(networkStateLog(), Logger::DEBUG, "TryNTP attempt %d: %s", attempt, e.what());
        }
    }
    return false;
}

void NetworkState::ProbePorts(const DCInfoPtr& record, const std::string& address)
{
    const double start = currentTimeSecs();
    DCInfo& dc = *record;

    bool kdcOverUdp = false;
    if (kerberosOverTcpOnly())
        VEXO_LOG(networkStateLog(), Logger::TRACE, "skipping KDC UDP probe - configured for TCP only");
    else
        kdcOverUdp = TryKerbUdp(dc, address);

    uint32_t probe = 0;
    if (checkKpasswd(dc)) {
        probe = serviceBit(SERVICE_KPASSWD) | (kdcOverUdp ? 0 : serviceBit(SERVICE_KDC));
    } else {
        probe = kdcOverUdp ? 0 : serviceBit(SERVICE_KDC);
        VEXO_LOG(networkStateLog(), Logger::DEBUG, "Skipping probing the the KPasswd Port for the domain: %s",
                 dc.domain.c_str());
    }
    probe |= directoryServices(dc);
    if ((dc.flags & DCInfo::FLAG_GC) != 0)
        probe |= serviceBit(SERVICE_GC);

    uint32_t blocked = 0;
    if (probe != 0) {
        std::vector<int> ports;
        for (const PortOfService& entry : kTcpPorts)
            if ((probe & serviceBit(entry.service)) != 0)
                ports.push_back(entry.port);
        struct timeval timeout {};
        timeout.tv_sec = Props().getTime("agentrix.tcp.connect.timeout", 's', 10);
        std::vector<int> good;
        CheckGoodPort(address, ports, timeout, good);
        for (const PortOfService& entry : kTcpPorts)
            if ((probe & serviceBit(entry.service)) != 0 && std::find(good.begin(), good.end(), entry.port) == good.end())
                blocked |= serviceBit(entry.service);
    }

    if ((blocked & serviceBit(SERVICE_SMB)) == 0) {
        sockaddr_in smb{};
        std::string ignored;
        if (!ipv4Address(address, kSmbPort, smb) || smbprobe::ProbeSmbNegotiate(smb, ignored) != 0)
            blocked |= serviceBit(SERVICE_SMB);
    }

    if ((dc.flags & DCInfo::FLAG_TIMESERV) != 0) {
        if (!Props().getBool("agentrix.sntp.enabled", true))
            VEXO_LOG(networkStateLog(), Logger::DEBUG,
                     "Time sync with domain is disabled, skip probing NTP port on server %s.", dc.name.c_str());
        else if (!TryNTP(address))
            blocked |= serviceBit(SERVICE_NTP);
    }

    dc.blockedServices = blocked;
    if (blocked != 0)
        VEXO_LOG(networkStateLog(), Logger::INFO, "The following services appear to be blocked for DC %s: %s",
                 dc.name.c_str(), blockedServicesText(dc).c_str());
    VEXO_LOG(networkStateLog(), Logger::DEBUG, "ProbePorts complete for %s. Elapsed time %f secs", dc.name.c_str(),
             elapsedSecs(start));
}

}  // namespace vexo
