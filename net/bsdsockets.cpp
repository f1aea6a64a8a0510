#include "net/bsdsockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/connectutil.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "net/inet.h"
#include "net/kivaddrinfo.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/safe_util.h"

namespace vexo {

namespace {

constexpr int kTextSize = 512;

LoggerPtr socketChannel()
{
    return getLogger("smb.util.bsdsockets");
}

LoggerPtr traceChannel()
{
    return getLogger("net.trace");
}

int errnoOrIo()
{
    return errno != 0 ? errno : EIO;
}

// The text with its placeholders, then ": " and the system text of code.
[[noreturn]] __attribute__((format(printf, 4, 5))) void throwSocketError(const char* file, int line, int code,
                                                               const char* format, ...)
{
    char first[kTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(first, sizeof(first), format, args);
    va_end(args);
    char reason[256];
    safeStrerror(code, reason, sizeof(reason));
    std::string message = std::string(first) + ": " + reason;
    if (message.size() > kTextSize - 1)
        message.resize(kTextSize - 1);
    throw BSDSocketsException(file, line, message, code);
}

}  // namespace

// ---- NetIF ------------------------------------------------------------

NetIF::~NetIF() = default;

NetAddr* NetIF::getNetAddr()
{
    return &address;
}

NetAddr NetIF::setNetAddr(const NetAddr& value)
{
    address = value;
    return address;
}

// ---- BSDSockets -------------------------------------------------------

BSDSockets::BSDSockets()
{
    Properties& props = Props();
    connectTimeout = static_cast<int32_t>(props.getTime("agentrix.ldap.socket.timeout", 's', 5));
    sendTimeout = static_cast<int32_t>(props.getTime("ldap.send.timeout", 's', 30));
    recvTimeout = static_cast<int32_t>(props.getTime("ldap.recv.timeout", 's', 30));
}

BSDSockets::~BSDSockets()
{
    try {
        BSDSockets::disconnect();
    } catch (...) {
    }
}

NetAddr& BSDSockets::resolveName(const std::string& hostName)
{
    struct hostent result{};
    char area[8196];
    int err = 0;
    errno = 0;
    struct hostent* entry =
        resolver::GetHostByNameRouteChecked(hostName.c_str(), &result, area, sizeof(area), &err);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr ||
        entry->h_addr_list[0] == nullptr)
        throwSocketError(__FILE__, __LINE__, errnoOrIo(), "BSDSockets::resolveName - failed to resolve hostname %s",
              hostName.c_str());
    uint32_t value = 0;
    std::memcpy(&value, entry->h_addr_list[0], 4);
    address.init(value, 0);
    return address;
}

void BSDSockets::connect(const NetAddr& target, int socketType)
{
    if (fd != -1)
        throwSocketError(__FILE__, __LINE__, EALREADY, "BSDSOckets::connect - Socket Already open (fd=%d). Close it first", fd);
    address = target;
    if (target.type == NetAddr::IPV6)
        throwSocketError(__FILE__, __LINE__, EAFNOSUPPORT, "BSDSockets::connect - Unsupported IPv6 Connection!!");

    // The peer address first: a value it refuses then leaves no socket.
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(target.port);
    target.getAddr(&sa);

    errno = 0;
    fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fd = -1;
        throwSocketError(__FILE__, __LINE__, errnoOrIo(), "BSDSockets::connect - failed to create socket.");
    }
    const int rcvBuf = recvBufSize;
    const int sndBuf = sendBufSize;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndBuf, sizeof(sndBuf));

    struct timeval timeout{connectTimeout, 0};
    const int rc = connectWithTimeout(fd, reinterpret_cast<const struct sockaddr*>(&sa), sizeof(sa), &timeout);
    if (rc != 0) {
        const std::string text = inAddrToString(sa.sin_addr);
        disconnect();
        throwSocketError(__FILE__, __LINE__, rc, "BSDSockets::connect - connection to %s failed.", text.c_str());
    }
    VEXO_LOG(socketChannel(), Logger::DEBUG, "Connected to %s:  FD=%d", address.toString().c_str(), fd);
}

void BSDSockets::disconnect()
{
    if (fd == -1)
        return;
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) {
        const int err = errno;
        const LoggerPtr log = socketChannel();
        if (log && log->isLevelEnabled(Logger::WARN)) {
            char reason[256];
            safeStrerror(err, reason, sizeof(reason));
            log->logErrno(Logger::WARN, err, __FILE__, __LINE__, __func__, "Failed to close socket %d: errno=%d %s.",
                          closing, err, reason);
        }
    }
}

void BSDSockets::send(const NetBuf& buffer)
{
    const boost::shared_ptr<NetBuf> flat = buffer.flatten();
    send(flat->start(), static_cast<std::size_t>(flat->size()));
}

void BSDSockets::send(const void* bytes, std::size_t length)
{
    VEXO_LOG(traceChannel(), Logger::TRACE, "BSDSockets::send size=%lu", static_cast<unsigned long>(length));
    tracePayload("BSDSockets::send", bytes, length);
    if (fd == -1)
        throwSocketError(__FILE__, __LINE__, ENOTCONN, "BSDSockets::send - The socket is not connected!!");
    if (length == 0)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::size_t sent = 0;
    while (sent < length) {
        waitForData(sendTimeout);
        errno = 0;
        const int rc = sendWithTimeout(fd, p + sent, length - sent);
        if (rc <= 0)
            throwSocketError(__FILE__, __LINE__, errnoOrIo(), "BSDSockets::send - Failed to send all buffer (ret=%d) (No of bytes sent=%d)!",
                  rc, static_cast<int>(sent));
        sent += static_cast<std::size_t>(rc);
    }
}

int BSDSockets::recv(NetBuf& buffer)
{
    uint8_t stackArea[DEFAULT_BUFFER_SIZE];
    std::vector<uint8_t> larger;
    uint8_t* area = stackArea;
    if (recvBufSize > sizeof(stackArea)) {
        larger.resize(recvBufSize);
        area = larger.data();
    }
    const int count = recv(area, recvBufSize);
    buffer.putData(area, static_cast<uint64_t>(count));
    buffer.setCursor(0);
    // What passed through may be a credential exchange.
    ::explicit_bzero(area, static_cast<std::size_t>(count));
    return count;
}

int BSDSockets::recv(void* bytes, std::size_t length)
{
    if (fd == -1)
        throwSocketError(__FILE__, __LINE__, ENOTCONN, "BSDSockets::recv - The socket is not connected!!");
    waitForData(recvTimeout);
    errno = 0;
    const int rc = recvWithTimeout(fd, bytes, length);
    if (rc < 0)
        throwSocketError(__FILE__, __LINE__, errnoOrIo(), "BSDSockets::recv - Failed to received data from the socket (ret=%d)!!",
              rc);
    if (rc == 0)
        throwSocketError(__FILE__, __LINE__, ECONNABORTED, "BSDSockets::recv - received 0 byte as connection is closed");
    VEXO_LOG(traceChannel(), Logger::TRACE, "BSDSockets::recv size=%d", rc);
    tracePayload("BSDSockets::recv", bytes, static_cast<std::size_t>(rc));
    return rc;
}

void BSDSockets::waitForData(int seconds)
{
    if (fd == -1)
        throwSocketError(__FILE__, __LINE__, ENOTCONN, "BSDSockets::waitForData - The socket is not connected!!");
    errno = 0;
    // A time-out returns: the transfer's own time-out applies next.
    if (waitWritable(fd, seconds) < 0)
        throwSocketError(__FILE__, __LINE__, errnoOrIo(),
              "BSDSockets::waitForData - Socket was not ready after specified timeout!!");
}

int BSDSockets::sendWithTimeout(int descriptor, const void* bytes, std::size_t length)
{
    struct timeval timeout{sendTimeout, 0};
    int rc;
    do {
        rc = writeWithTimeout(descriptor, bytes, length, &timeout);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

int BSDSockets::recvWithTimeout(int descriptor, void* bytes, std::size_t length)
{
    int rc;
    do {
        const struct timeval timeout{recvTimeout, 0};
        rc = readWithTimeout(descriptor, bytes, length, &timeout);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

ssize_t BSDSockets::sendTo(int descriptor, const void* bytes, std::size_t length, int flags,
                           const struct sockaddr* to, socklen_t toLength)
{
    ssize_t rc;
    do {
        rc = ::sendto(descriptor, bytes, length, flags | MSG_NOSIGNAL, to, toLength);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

ssize_t BSDSockets::recvFrom(int descriptor, void* bytes, std::size_t length, int flags, struct sockaddr* from,
                             socklen_t* fromLength)
{
    ssize_t rc;
    do {
        rc = ::recvfrom(descriptor, bytes, length, flags, from, fromLength);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

void BSDSockets::tracePayload(const char* title, const void* bytes, std::size_t length) const
{
    if (!m_payloadTrace)
        return;
    const LoggerPtr log = traceChannel();
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->hexData(Logger::TRACE, title, bytes, length);
}

}  // namespace vexo
