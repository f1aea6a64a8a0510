#include "net/connectutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "net/netaddr.h"
#include "net/inet.h"
#include "runtime/log.h"
#include "runtime/osport.h"
#include "runtime/safe_util.h"

namespace vexo {

namespace {

LoggerPtr channel()
{
    return getLogger("util.io.connectutil");
}

// The thread-safe system text of an error, as the records show it.
struct ErrText {
    explicit ErrText(int err) { safeStrerror(err, text, sizeof(text)); }
    char text[256];
};

double toSeconds(const struct timeval* tv)
{
    return tv == nullptr ? 0.0 : static_cast<double>(tv->tv_sec) + static_cast<double>(tv->tv_usec) / 1e6;
}

// poll's time-out for a record; -1 (no limit) without one.
int toPollMs(const struct timeval* tv)
{
    if (tv == nullptr)
        return -1;
    if (tv->tv_sec < 0)
        return 0;
    const long long ms = static_cast<long long>(tv->tv_sec) * 1000 + tv->tv_usec / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// One poll for `events`, EINTR left to the caller.
int pollOne(int fd, short events, int timeoutMs)
{
    struct pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs);
}

// The wait before one transfer: 1 ready, -2 with errno 62 on time-out, -1
// with errno kept when the wait fails. The caller's record is not touched.
int waitForTransfer(const char* name, int fd, short events, std::size_t length, const struct timeval* timeout,
                    const char* timeoutFormat, const char* errorFormat)
{
    const LoggerPtr log = channel();
    if (timeout != nullptr)
        VEXO_LOG(log, Logger::TRACE, "%s(timeout=%f secs)", name, toSeconds(timeout));
    else
        VEXO_LOG(log, Logger::TRACE, "%s(timeout=none)", name);
    const int rc = pollOne(fd, events, toPollMs(timeout));
    if (rc == 0) {
        VEXO_LOG(log, Logger::DEBUG, timeoutFormat, toSeconds(timeout), static_cast<int>(length),
                 peerToString(fd).c_str());
        errno = ETIME;
        return -2;
    }
    if (rc < 0) {
        const int err = errno;
        const ErrText text(err);
        VEXO_LOG(log, Logger::DEBUG, errorFormat, static_cast<int>(length), text.text, peerToString(fd).c_str());
        errno = err;
        return -1;
    }
    return 1;
}

int pendingError(int fd, int* getRc = nullptr)
{
    int err = 0;
    socklen_t len = sizeof(err);
    const int rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (getRc != nullptr)
        *getRc = rc;
    return rc == 0 ? err : errno;
}

// A socket of the probes: non-blocking TCP to address:port, connect started.
struct ProbeSocket {
    int port = 0;
    int fd = -1;
    bool done = false;
};

void closeAll(std::vector<ProbeSocket>& sockets)
{
    for (auto& s : sockets) {
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
    }
}

struct sockaddr_in probeAddress(const std::string& address, int port)
{
    struct sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = ::inet_addr(address.c_str());
    return sa;
}

// The time-out sets: a pending error among these means nobody answered.
bool isUnreachableError(int err)
{
    switch (err) {
    case ETIME:          // 62
    case ENETDOWN:       // 100
    case ENETUNREACH:    // 101
    case ETIMEDOUT:      // 110
    case ECONNREFUSED:   // 111
    case EHOSTDOWN:      // 112
    case EHOSTUNREACH:   // 113
        return true;
    default:
        return false;
    }
}

}  // namespace

void setBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return;
    ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

std::string peerToString(int fd)
{
    struct sockaddr_storage storage{};
    socklen_t len = sizeof(storage);
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&storage), &len) != 0)
        return "";
    const SockAddr peer = SockAddr::fromSockaddr(reinterpret_cast<const struct sockaddr*>(&storage));
    return peer.toString() + ":" + std::to_string(ntohs(peer.getPort()));
}

int connectWithTimeout(int fd, const struct sockaddr* addr, socklen_t length, struct timeval* timeout)
{
    if (addr == nullptr)
        return EINVAL;
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(addr);
    const std::string target = inAddrToString(in->sin_addr) + ":" + std::to_string(ntohs(in->sin_port));
    // Whole seconds only.
    const int waitSecs = timeout != nullptr ? static_cast<int>(timeout->tv_sec) : 0;

    const double start = currentTimeSecs();
    setBlocking(fd, false);
    if (::connect(fd, addr, length) != 0) {
        const int connectErr = errno;
        if (connectErr != EINPROGRESS && connectErr != EINTR) {
            const ErrText text(connectErr);
            VEXO_LOG(channel(), Logger::DEBUG, "Connect to %s failed(1): errno=%d (%s)", target.c_str(), connectErr,
                     text.text);
            return connectErr != 0 ? connectErr : EHOSTUNREACH;
        }
        const int ready = waitWritable(fd, waitSecs);
        const int waitErr = errno;
        if (ready == 0) {
            const ErrText text(waitErr);
            VEXO_LOG(channel(), Logger::DEBUG, "Connect to %s timed out (%f secs): errno=%d (%s)", target.c_str(),
                     elapsedSecs(start), waitErr, text.text);
            return ETIME;
        }
        const int pending = pendingError(fd);
        if (pending != 0) {
            const ErrText text(pending);
            VEXO_LOG(channel(), Logger::DEBUG, "Connect to %s failed(2): errno=%d (%s)", target.c_str(), pending,
                     text.text);
            return pending;
        }
        if (ready != 1) {
            const ErrText text(waitErr);
            VEXO_LOG(channel(), Logger::DEBUG, "Connect to %s failed(3): errno=%d (%s)", target.c_str(), waitErr,
                     text.text);
            return waitErr != 0 ? waitErr : EHOSTUNREACH;
        }
    }
    const double spent = elapsedSecs(start);
    deductFromTimeval(timeout, spent);
    setBlocking(fd, true);
    VEXO_LOG(channel(), Logger::DEBUG, "Connected to %s in %f seconds", target.c_str(), spent);
    return 0;
}

int readWithTimeout(int fd, void* buffer, std::size_t length, const struct timeval* timeout)
{
    const int rc = waitForTransfer("readWithTimeout", fd, POLLIN, length, timeout,
                                   "readWithTimeout(timeout=%f length=%d): Timeout waiting for response from %s",
                                   "readWithTimeout(length=%d): Read Error: %s from %s");
    if (rc != 1)
        return rc;
    return static_cast<int>(::read(fd, buffer, length));
}

int writeWithTimeout(int fd, const void* bytes, std::size_t length, struct timeval* timeout)
{
    const double start = currentTimeSecs();
    const int rc = waitForTransfer("writeWithTimeout", fd, POLLOUT, length, timeout,
                                   "writeWithTimeout(timeout=%f length=%d):Timeout waiting for response from %s",
                                   "writeWithTimeout(length=%d): Write Error: %s from %s");
    // The record keeps the time that is left, as select leaves it.
    const int waitErr = errno;
    deductFromTimeval(timeout, elapsedSecs(start));
    errno = waitErr;
    if (rc != 1)
        return rc;
    const LoggerPtr log = channel();
    // A peer that went away gives EPIPE here, never SIGPIPE.
    ssize_t written = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK)
        written = ::write(fd, bytes, length);
    if (written < 0) {
        const int err = errno;
        const ErrText text(err);
        VEXO_LOG(log, Logger::DEBUG, "writeWithTimeout(length=%d): write() failed: %s from %s",
                 static_cast<int>(length), text.text, peerToString(fd).c_str());
        errno = err;
    }
    return static_cast<int>(written);
}

int CheckIPAliveWithTimeout(const std::string& address, const std::vector<int>& ports, const struct timeval* timeout)
{
    if (ports.empty())
        return 0;
    const LoggerPtr log = channel();
    const char* ip = address.c_str();
    std::vector<ProbeSocket> sockets;
    int result = 0;
    bool started = true;
    for (int port : ports) {
        ProbeSocket s;
        s.port = port;
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            result = errno;
            VEXO_LOG(log, Logger::DEBUG, "Return status from socket errno = %d", result);
            started = false;
            break;
        }
        sockets.push_back(s);
        setBlocking(s.fd, false);
        const struct sockaddr_in sa = probeAddress(address, port);
        const int rc = ::connect(s.fd, reinterpret_cast<const struct sockaddr*>(&sa), sizeof(sa));
        const int err = rc == 0 ? 0 : errno;
        VEXO_LOG(log, Logger::TRACE, "Return status from connect to IP:%s  rc = %d, and errno = %d", ip, rc, err);
        if (rc != 0 && err != EINPROGRESS) {
            result = err;
            started = false;
            break;
        }
    }

    if (started) {
        std::vector<struct pollfd> fds;
        for (const auto& s : sockets)
            fds.push_back({s.fd, POLLOUT, 0});
        int rc;
        do {
            rc = ::poll(fds.data(), fds.size(), toPollMs(timeout));
            VEXO_LOG(log, Logger::TRACE, "rc returned from poll() or select() = %d", rc);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            VEXO_LOG(log, Logger::DEBUG, "Connection timed out to IP:%s  rc = %d, and errno = %d", ip, ETIMEDOUT,
                     errno);
            result = ETIMEDOUT;
        } else if (rc < 0) {
            result = errno;
            VEXO_LOG(log, Logger::DEBUG, "Error occurred to IP:%s  rc = %d, and errno = %d", ip, result, result);
        } else {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                int getRc = 0;
                const int pending = pendingError(fds[i].fd, &getRc);
                VEXO_LOG(log, Logger::DEBUG,
                         "The optVal from getsockopt for IP=%s is: %d AND the ret from getsockopt is %d", ip, pending,
                         getRc);
                result = pending;
                if (!isUnreachableError(pending)) {
                    result = 0;
                    break;
                }
            }
        }
    }
    const int savedErrno = errno;
    closeAll(sockets);
    VEXO_LOG(log, Logger::TRACE, "Return from CheckIPAliveWithTimeout to IP:%s  rc = %d, and errno = %d", ip, result,
             savedErrno);
    return result;
}

void CheckGoodPort(const std::string& address, const std::vector<int>& ports, struct timeval timeout,
                   std::vector<int>& goodPorts)
{
    const LoggerPtr log = channel();
    const char* ip = address.c_str();
    const double start = currentTimeSecs();
    std::vector<ProbeSocket> sockets;
    std::vector<int> result;
    int outcome = -1;
    bool check = !ports.empty();

    for (int port : ports) {
        ProbeSocket s;
        s.port = port;
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            outcome = errno;
            const ErrText text(outcome);
            VEXO_LOG(log, Logger::DEBUG, "Open socket failed: errno=%d (%s)", outcome, text.text);
            check = false;
            break;
        }
        sockets.push_back(s);
        setBlocking(s.fd, false);
        const struct sockaddr_in sa = probeAddress(address, port);
        if (::connect(s.fd, reinterpret_cast<const struct sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS) {
            outcome = errno;
            const ErrText text(outcome);
            VEXO_LOG(log, Logger::DEBUG, "Connect to %s:%d failed: errno=%d (%s)", ip, port, outcome, text.text);
            check = false;
            break;
        }
    }

    if (check) {
        struct timeval remaining = timeout;
        double cycleSpent = 0.0;
        std::size_t doneTotal = 0;
        for (bool first = true;; first = false) {
            if (!first)
                deductFromTimeval(&remaining, cycleSpent);
            const double cycleStart = currentTimeSecs();
            std::vector<struct pollfd> fds;
            std::vector<ProbeSocket*> waiting;
            for (auto& s : sockets) {
                if (!s.done) {
                    fds.push_back({s.fd, POLLOUT, 0});
                    waiting.push_back(&s);
                }
            }
            const int rc = ::poll(fds.data(), fds.size(), toPollMs(&remaining));
            if (rc < 0) {
                if (errno == EINTR) {
                    cycleSpent = elapsedSecs(cycleStart);
                    continue;
                }
                outcome = errno;
                const ErrText text(outcome);
                VEXO_LOG(log, Logger::DEBUG, "Connection check failed(2): errno=%d (%s)", outcome, text.text);
                check = false;
                break;
            }
            if (rc == 0) {
                const int err = errno;
                const ErrText text(err);
                for (const auto* s : waiting)
                    VEXO_LOG(log, Logger::DEBUG, "Connect to %s:%d timed out (%f secs): errno=%d (%s)", ip, s->port,
                             elapsedSecs(start), err, text.text);
                outcome = ETIMEDOUT;
                break;
            }
            doneTotal += static_cast<std::size_t>(rc);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                waiting[i]->done = true;
                VEXO_LOG(log, Logger::DEBUG, "Connected to %s:%d in %f seconds", ip, waiting[i]->port,
                         elapsedSecs(start));
            }
            cycleSpent = elapsedSecs(cycleStart);
            if (doneTotal >= ports.size()) {
                outcome = -1;
                break;
            }
        }
    }

    if (check) {
        // Writable only says the connect ended; its pending error says how.
        for (const auto& s : sockets) {
            if (!s.done)
                continue;
            const int pending = pendingError(s.fd);
            if (pending != 0) {
                const ErrText text(pending);
                VEXO_LOG(log, Logger::DEBUG, "Connect to %s:%d failed(3): errno=%d (%s)", ip, s.port, pending,
                         text.text);
                outcome = pending;
            } else {
                result.push_back(s.port);
            }
        }
    }
    closeAll(sockets);
    goodPorts = result;
    if (outcome <= 0) {
        VEXO_LOG(log, Logger::DEBUG, "Complete port check in %f seconds", elapsedSecs(start));
    } else {
        const ErrText text(outcome);
        VEXO_LOG(log, Logger::DEBUG, "Complete port check in %f seconds: errno=%d (%s)", elapsedSecs(start), outcome,
                 text.text);
    }
}

}  // namespace vexo
