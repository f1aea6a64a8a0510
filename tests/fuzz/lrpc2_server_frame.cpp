// fuzz-depends: pelkit
// A client hello and request frames into LRPC2Accept and
// LRPC2ServerReceive over a socketpair. Only session codes may come out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "lib/pelkit/lrpc2_session.h"

namespace {

void check(int rc)
{
    if (rc != 0 && (rc < 401 || rc > 429))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    int mode = data[0] % 3;
    data++;
    size--;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    size_t done = 0;
    while (done < size) {
        ssize_t w = send(sv[1], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    shutdown(sv[1], SHUT_WR);
    int err = -1, refused = 0;
    LRPC2ServerSession* ss = LRPC2Accept(sv[0], sv[0], 1, LRPC2MessageTable(), mode, &err, &refused);
    check(err);
    for (int i = 0; ss != nullptr && i < 8; i++) {
        LRPC2Msg* m = LRPC2ServerReceive(sv[0], ss, 1, &err, 0);
        check(err);
        if (m == nullptr && err != 428)
            break;
        LRPC2MsgFree(m);
    }
    LRPC2ServerSessionFree(ss);
    close(sv[0]);
    close(sv[1]);
    return 0;
}
