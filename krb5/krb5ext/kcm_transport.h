// The KCM transport: one request frame to the KCM service over its local
// stream socket and the one reply frame back. It knows nothing of the
// records it carries. Settings come from the profile of the context the
// request is made for: [libdefaults] kcm_socket (the socket path, default
// "/var/run/.<service>-socket") and [kcm] socket_timeout (seconds, default
// 30, read again for every connect, write and read; each of those must end
// within it, whatever signals the program takes meanwhile).
#pragma once

#include <krb5.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexo::kcm {

struct Connection {
    std::string path;
    int fd = -1;
};

struct TransportKind;

struct Transport {
    const TransportKind* kind = nullptr;
    Connection connection;
    krb5_context context = nullptr;
    ~Transport();  // closes the socket if open
};

// "UNIX:<service>" or "ANY:<service>" (every kind in turn). 0 with a
// connected handle; ENOENT for any other form (or when no kind connects
// under "ANY:"); the failing call's errno for an explicit kind, ETIMEDOUT
// when the service's backlog stayed full for the time-out.
int transportSetup(krb5_context context, const std::string& serviceName, std::unique_ptr<Transport>& out);

// Sends BE32 length + request, reads BE32 length L, BE32 result word and
// exactly L bytes. The result word, or -1 for any failure of the
// connection (short write or read, end of stream, time-out: errno
// ETIMEDOUT; L above MAX_REPLY: errno EMSGSIZE), after which the socket is
// closed.
int64_t transportExchange(Transport& transport, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);

// Descriptors from this value on cannot be waited for (EMFILE).
constexpr int MAX_WAIT_FD = 524288;

// The longest reply body taken from the service (4 MiB): far above any
// record it sends, far below what would strain the calling program.
constexpr uint32_t MAX_REPLY = 4u << 20;

}  // namespace vexo::kcm
