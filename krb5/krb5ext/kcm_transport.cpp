#include "krb5/krb5ext/kcm_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "krb5/krb5ext/krb5ext.h"

namespace vexo::kcm {

namespace {

constexpr int DEFAULT_TIMEOUT = 30;

struct ProfileString {
    char* value = nullptr;
    ~ProfileString() { profile_release_string(value); }
};

// The context's own profile (not a copy: the kcm values are read for every
// read and write).
profile_t profileOf(krb5_context context)
{
    profile_t profile = nullptr;
    if (context == nullptr || krb5_get_profile_handle(context, &profile) != 0)
        return nullptr;
    return profile;
}

int socketPath(krb5_context context, const std::string& service, std::string& path)
{
    profile_t profile = profileOf(context);
    if (profile != nullptr) {
        ProfileString value;
        long code = profile_get_string(profile, "libdefaults", "kcm_socket", nullptr, nullptr, &value.value);
        if (code != 0)
            return static_cast<int>(code);
        if (value.value != nullptr) {
            path = value.value;
            return 0;
        }
    }
    path = "/var/run/." + service + "-socket";
    return 0;
}

int timeoutSeconds(krb5_context context)
{
    int seconds = DEFAULT_TIMEOUT;
    profile_t profile = profileOf(context);
    if (profile != nullptr)
        (void)profile_get_integer(profile, "kcm", "socket_timeout", nullptr, DEFAULT_TIMEOUT, &seconds);
    return seconds;
}

void closeConnection(Connection& connection)
{
    if (connection.fd >= 0)
        ::close(connection.fd);
    connection.fd = -1;
}

// Non-blocking from the start: a service whose backlog is full must not
// hold the calling program past the exchange's own time limit. A Unix
// socket's connect never goes on in the background: it fails with EAGAIN
// while the backlog is full, and is tried again until the limit.
int connectUnix(krb5_context context, Connection& connection)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, connection.path.c_str(), sizeof(address.sun_path) - 1);
    const int seconds = timeoutSeconds(context);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int err = errno;
        if (err == EINTR)
            continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (err == EAGAIN && (seconds < 0 || left.count() > 0)) {
            ::poll(nullptr, 0, seconds < 0 ? 10 : static_cast<int>(std::min<long long>(left.count(), 10)));
            continue;
        }
        ::close(fd);
        return err == EAGAIN ? ETIMEDOUT : err;
    }
    connection.fd = fd;
    return 0;
}

int unixSetup(krb5_context context, const std::string& service, Connection& connection)
{
    if (int code = socketPath(context, service, connection.path))
        return code;
    return connectUnix(context, connection);
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // none: no limit

// Waits until fd is readable or writable, at most until the deadline (a
// signal does not move it); false with errno set otherwise.
bool waitReady(int fd, bool forWrite, const Deadline& deadline)
{
    if (fd >= MAX_WAIT_FD) {
        errno = EMFILE;
        return false;
    }
    struct pollfd entry {};
    entry.fd = fd;
    entry.events = forWrite ? POLLOUT : POLLIN;
    for (;;) {
        int millis = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            millis = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        int ready = ::poll(&entry, 1, millis);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        return true;
    }
}

// Moves every byte in one direction within one time-out: 0 bytes (end of
// stream) fails, EINTR is repeated, EAGAIN waits for the socket, any other
// error fails. A service that trickles its bytes runs into the same
// deadline as one that sends none. A service that went away mid-request is
// an EPIPE error, never a SIGPIPE that would end the calling program.
bool transfer(krb5_context context, int fd, uint8_t* data, size_t length, bool forWrite)
{
    const int seconds = timeoutSeconds(context);
    Deadline deadline;
    if (seconds >= 0)
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (length > 0) {
        ssize_t n = forWrite ? ::send(fd, data, length, MSG_NOSIGNAL) : ::read(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || !waitReady(fd, forWrite, deadline))
            return false;
    }
    return true;
}

bool writeAll(krb5_context context, int fd, const uint8_t* data, size_t length)
{
    return transfer(context, fd, const_cast<uint8_t*>(data), length, true);
}

bool readAll(krb5_context context, int fd, uint8_t* data, size_t length) { return transfer(context, fd, data, length, false); }

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int64_t unixExchange(krb5_context context, Connection& connection, const std::vector<uint8_t>& request,
                     std::vector<uint8_t>& reply)
{
    if (connection.fd < 0 && connectUnix(context, connection) != 0)
        return -1;
    uint32_t length = static_cast<uint32_t>(request.size());
    uint8_t head[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    uint8_t replyHead[8];
    bool ok = writeAll(context, connection.fd, head, sizeof(head)) &&
              writeAll(context, connection.fd, request.data(), request.size()) &&
              readAll(context, connection.fd, replyHead, sizeof(replyHead));
    if (ok && be32(replyHead) > MAX_REPLY) {
        // Nothing of an announced length the caller could not hold is allocated.
        errno = EMSGSIZE;
        ok = false;
    }
    if (ok) {
        try {
            reply.assign(be32(replyHead), 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok)
        ok = readAll(context, connection.fd, reply.data(), reply.size());
    if (!ok) {
        int err = errno;
        closeConnection(connection);
        reply.clear();
        errno = err;
        return -1;
    }
    return be32(replyHead + 4);
}

}  // namespace

struct TransportKind {
    const char* prefix;
    int (*setup)(krb5_context, const std::string&, Connection&);
    void (*release)(Connection&);
    int64_t (*exchange)(krb5_context, Connection&, const std::vector<uint8_t>&, std::vector<uint8_t>&);
};

namespace {

const TransportKind KINDS[] = {
    {"UNIX", unixSetup, closeConnection, unixExchange},
};

}  // namespace

Transport::~Transport()
{
    if (kind != nullptr)
        kind->release(connection);
}

int transportSetup(krb5_context context, const std::string& serviceName, std::unique_ptr<Transport>& out)
{
    out.reset();
    auto colon = serviceName.find(':');
    if (colon == std::string::npos)
        return ENOENT;
    std::string prefix = serviceName.substr(0, colon);
    std::string service = serviceName.substr(colon + 1);
    bool any = (prefix == "ANY");
    for (const TransportKind& kind : KINDS) {
        if (!any && prefix != kind.prefix)
            continue;
        std::unique_ptr<Transport> transport(new (std::nothrow) Transport);
        if (!transport)
            return ENOMEM;
        transport->context = context;
        int code = kind.setup(context, service, transport->connection);
        if (code == 0) {
            transport->kind = &kind;
            out = std::move(transport);
            return 0;
        }
        if (!any)
            return code;
    }
    return ENOENT;
}

int64_t transportExchange(Transport& transport, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)
{
    if (transport.kind == nullptr)
        return -1;
    return transport.kind->exchange(transport.context, transport.connection, request, reply);
}

}  // namespace vexo::kcm
