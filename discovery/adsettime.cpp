// One SNTP exchange with a server, the server's time, and the detection of a
// local NTP server.
#include "discovery/adsettime.h"

#include "discovery/adsettime_log.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "net/kivaddrinfo.h"
#include "runtime/log.h"
#include "runtime/safe_util.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexo {

namespace {

constexpr uint16_t kNtpPort = 123;
constexpr int kAttempts = 5;
constexpr int kWaitSeconds = 5;
constexpr std::size_t kResolverBuffer = 8196;

sockaddr_in resolveServer(const std::string& server)
{
    struct hostent entry {};
    char work[kResolverBuffer];
    int err = 0;
    const struct hostent* found =
        resolver::GetHostByNameRouteChecked(server.c_str(), &entry, work, sizeof(work), &err);
    if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != 4 ||
        found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
        const char* reason = found == nullptr ? hstrerror(err) : hstrerror(NO_ADDRESS);
        throw BadDataException(__FILE__, __LINE__,
                               stringPrintf("Cannot find server %s: %s", server.c_str(), reason), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kNtpPort);
    std::memcpy(&address.sin_addr, found->h_addr_list[0], 4);
    return address;
}

NtpTimestamp localNow()
{
    struct timeval now {};
    const int rc = gettimeofday(&now, nullptr);
    if (rc != 0)
        throw SystemException(__FILE__, __LINE__, "cannot get system time: " + errnoText(errno), rc);
    return ntpFromUnix(now.tv_sec, now.tv_usec);
}

std::string dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// Why a datagram from the right sender was refused; empty when accepted.
std::string rejection(NtpReplyCheck check, std::size_t received, const std::string& server)
{
    switch (check) {
    case NtpReplyCheck::Accepted:
        return {};
    case NtpReplyCheck::BadSize:
        return stringPrintf("Ignore bad data and retry: incorrect packet size %d", static_cast<int>(received));
    case NtpReplyCheck::BadVersion:
        return "Ignore bad data and retry: incorrect NPT protocol version from " + server;
    case NtpReplyCheck::BadMode:
        return "Ignore bad data and retry: incorrect NTP protocol mode from " + server;
    case NtpReplyCheck::BadOriginate:
        return "Ignore bad data and retry: incorrect NTP originate timestamp from " + server;
    case NtpReplyCheck::NotSynced:
        return "Ignore bad data and retry: NTP server " + server + " not synchronized";
    }
    return "Ignore bad data and retry";
}

}  // namespace

std::string ntpDatagramRejection(const sockaddr_in& target, const sockaddr_in& from, uint8_t* packet,
                                 std::size_t received, const NtpTimestamp& sendTime, const std::string& server)
{
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != target.sin_addr.s_addr ||
        from.sin_port != target.sin_port) {
        return stringPrintf("Ignore bad data and retry: sent to %s port %u, received from %s port %u",
                            dotted(target.sin_addr).c_str(), unsigned{ntohs(target.sin_port)},
                            dotted(from.sin_addr).c_str(), unsigned{ntohs(from.sin_port)});
    }
    return rejection(checkNtpReply(packet, received, sendTime), received, server);
}

void getNtpMessage(const std::string& server, uint8_t* packet, NtpTimestamp& sendTime, NtpTimestamp& receiveTime)
{
    const sockaddr_in target = resolveServer(server);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw SystemException(__FILE__, __LINE__, "cannot create socket: " + errnoText(errno), fd);
    UniqueFd socket(fd);
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        const int err = errno;
        throw SystemException(
            __FILE__, __LINE__,
            stringPrintf("Can't set the socket(fd = %d) to be nonblocking: %s", fd, errnoText(err).c_str()), err);
    }

    std::memset(packet, 0, NTP_PACKET_SIZE);
    packet[0] = 0x1B;  // LI 0, VN 3, mode 3 (client)
    sendTime = localNow();
    writeNtpTimestamp(packet + 40, sendTime);

    const ssize_t sent = ::sendto(fd, packet, NTP_PACKET_SIZE, 0, reinterpret_cast<const sockaddr*>(&target),
                                  sizeof(target));
    if (sent < 0)
        throw SystemException(__FILE__, __LINE__,
                              stringPrintf("cannot send to %s port %d: %s", server.c_str(), int{kNtpPort},
                                           errnoText(errno).c_str()),
                              static_cast<int>(sent));

    for (int left = kAttempts; left > 0; --left) {
        const int ready = waitReadable(fd, kWaitSeconds);
        if (ready < 0)
            throw SystemException(__FILE__, __LINE__, "RecvWait failed: " + errnoText(errno), -1);
        if (ready == 0)
            throw TimeoutException(__FILE__, __LINE__, "RecvWait - timed out", 0);

        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t received =
            ::recvfrom(fd, packet, NTP_PACKET_SIZE, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG,
                         "Reading socket (fd=%d) would block, try again. Retry times left: %d", fd, left);
                continue;
            }
            throw SystemException(__FILE__, __LINE__, "cannot read socket: " + errnoText(errno),
                                  static_cast<int>(received));
        }
        receiveTime = localNow();

        const std::string refused =
            ntpDatagramRejection(target, from, packet, static_cast<std::size_t>(received), sendTime, server);
        if (refused.empty())
            return;
        VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG, "%s", refused.c_str());
    }
    throw SystemException(__FILE__, __LINE__, "tried several times, always got bad data: " + errnoText(errno), 0);
}

int64_t getNtpTime(const std::string& server)
{
    uint8_t packet[NTP_PACKET_SIZE];
    NtpTimestamp sent;
    NtpTimestamp received;
    getNtpMessage(server, packet, sent, received);
    return ntpToUnixSeconds(hostNtpTimestamp(packet, 40));
}

bool isLocalNtpdRunning()
{
    if (geteuid() != 0) {
        try {
            getNtpTime("127.0.0.1");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    UniqueFd socket(fd);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kNtpPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is taken: some NTP server holds it.
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0;
}

void setTime(const std::string& server)
{
    const bool localNtpd = isLocalNtpdRunning();
    if (localNtpd)
        VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG,
                 "Detected local NTPD process. Please either disable local NTPD or set agentrix.sntp.enabled to "
                 "false in tolvenor.conf and disable SNTP using Group Policy for this computer.");

    uint8_t packet[NTP_PACKET_SIZE];
    NtpTimestamp t1;
    NtpTimestamp t4;
    getNtpMessage(server, packet, t1, t4);
    const NtpTimestamp t2 = hostNtpTimestamp(packet, 32);
    const NtpTimestamp t3 = hostNtpTimestamp(packet, 40);
    const int64_t offset = ntpOffset(t1, t2, t3, t4);
    VEXO_LOG(detail::adsettimeLog(), Logger::DEBUG, "SNTP: received time from %s: offset %+lfs", server.c_str(),
             static_cast<double>(offset) / 4294967296.0);
    correctClock(server, offset, t3, packet[0] >> 6, localNtpd);
}

}  // namespace vexo
