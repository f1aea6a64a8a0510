// The receive-wait layer: before each read of the next layer, poll the
// socket for at most the buffer's receive time-out (ETIME when it passes),
// with the descriptor non-blocking for the read so that a false readable
// signal costs a bounded retry instead of a blocked thread.
#include "binding/ldapext/recvwait.h"

#include "binding/ldapext/debuglog.h"
#include "binding/ldapext/extrecord.h"

#include <ldap.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

namespace lx {
namespace {

constexpr int kRetries = 3;

struct RecvWait {
    LDAP* ld = nullptr;
    std::int64_t seconds = 0;
    std::int64_t micros = 0;
    bool callerNonBlocking = false;
    int retriesLeft = 0;
};

// Inside one of our synchronous calls the time-out is what is left of the
// caller's; outside, what was last set.
void refreshFromCall(RecvWait& state)
{
    detail::WaitState wait;
    if (state.ld == nullptr || !detail::findWait(state.ld, wait) || !wait.active)
        return;
    if (!wait.hasDeadline) {
        state.seconds = RECV_NO_LIMIT;
        state.micros = 0;
        return;
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(wait.deadline - std::chrono::steady_clock::now())
                    .count();
    if (left < 0)
        left = 0;
    state.seconds = left / 1000000;
    state.micros = left % 1000000;
}

// Positive when readable; -1 with errno ETIME when the time-out passed, or
// poll's own errno.
int waitReadable(const RecvWait& state, int fd)
{
    LX_DEBUG(detail::LBER_DBG_TRACE, true, "sb_recv_wait start: timeout is %d %d\n", static_cast<int>(state.seconds),
             static_cast<int>(state.micros));
    struct timespec limit {};
    limit.tv_sec = static_cast<time_t>(state.seconds + state.micros / 1000000);
    limit.tv_nsec = static_cast<long>(state.micros % 1000000) * 1000;
    struct pollfd pfd = {fd, POLLIN, 0};
    int rc = ppoll(&pfd, 1, state.seconds == RECV_NO_LIMIT ? nullptr : &limit, nullptr);
    if (rc == 0) {
        errno = ETIME;
        rc = -1;
    }
    if (detail::debugEnabled(detail::LBER_DBG_TRACE, true)) {
        const int saved = errno;
        const char* text = rc > 0 ? "" : (saved != 0 ? strerror(saved) : "unknown error");
        detail::debugLine("sb_recv_wait end: sock=%d rc=%d %s\n", fd, rc, text);
        errno = saved;
    }
    return rc;
}

// After a read of 0 or less: 1 to read again.
int retryRead(RecvWait& state)
{
    if (state.callerNonBlocking || errno != EAGAIN)
        return 0;
    LX_DEBUG(detail::LBER_DBG_RETRY, true, "sb_retry: select says ready but recv says no (retries left: %d)\n",
             state.retriesLeft);
    if (state.retriesLeft <= 0)
        return 0;
    --state.retriesLeft;
    return 1;
}

bool setMode(int fd, int flags, bool nonBlocking, const char* tag)
{
    const int rc = fcntl(fd, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    if (rc < 0) {
        const int saved = errno;
        LX_DEBUG(detail::LBER_DBG_SOCKBUF, true, "%s: setblocking failed (nb=%d rc=%d errno=%d)\n", tag,
                 nonBlocking ? 1 : 0, rc, saved);
        errno = saved;
        return false;
    }
    return true;
}

int rwSetup(Sockbuf_IO_Desc* sbiod, void* arg)
{
    sbiod->sbiod_pvt = arg;
    return 0;
}

int rwRemove(Sockbuf_IO_Desc* sbiod)
{
    delete static_cast<RecvWait*>(sbiod->sbiod_pvt);
    sbiod->sbiod_pvt = nullptr;
    return 0;
}

int rwCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg)
{
    auto* state = static_cast<RecvWait*>(sbiod->sbiod_pvt);
    if (state != nullptr && opt == SB_OPT_GET_TIMEOUT) {
        if (arg != nullptr) {
            auto* tv = static_cast<struct timeval*>(arg);
            tv->tv_sec = static_cast<time_t>(state->seconds);
            tv->tv_usec = static_cast<suseconds_t>(state->micros);
        }
        return 1;
    }
    if (state != nullptr && opt == SB_OPT_SET_TIMEOUT) {
        if (arg == nullptr) {
            state->seconds = RECV_NO_LIMIT;
            state->micros = 0;
        } else {
            const auto* tv = static_cast<const struct timeval*>(arg);
            state->seconds = tv->tv_sec;
            state->micros = tv->tv_usec;
        }
        LX_DEBUG(detail::LBER_DBG_TRACE, true, "ber_sockbuf_ctrl: set_timeout %d %d\n",
                 static_cast<int>(state->seconds), static_cast<int>(state->micros));
        return 1;
    }
    // The library hands numbers it does not know to the top layer only.
    return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
}

ber_slen_t rwRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    auto* state = static_cast<RecvWait*>(sbiod->sbiod_pvt);
    ber_socket_t fd = -1;
    ber_sockbuf_ctrl(sbiod->sbiod_sb, LBER_SB_OPT_GET_FD, &fd);
    if (state == nullptr || fd < 0) {
        errno = EBADF;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // A descriptor the caller made non-blocking is read as the caller wants;
    // bytes a provider below already holds (the rest of a datagram) need no
    // wait either.
    state->callerNonBlocking = (flags & O_NONBLOCK) != 0;
    if (state->callerNonBlocking || LBER_SBIOD_CTRL_NEXT(sbiod, LBER_SB_OPT_DATA_READY, nullptr) > 0)
        return LBER_SBIOD_READ_NEXT(sbiod, buf, len);

    state->retriesLeft = kRetries;
    refreshFromCall(*state);
    if (!setMode(fd, flags, true, "sb_recv_begin"))
        return -1;
    ber_slen_t rc;
    for (;;) {
        if (waitReadable(*state, fd) <= 0) {
            rc = -1;
            break;
        }
        rc = LBER_SBIOD_READ_NEXT(sbiod, buf, len);
        if (rc > 0 || retryRead(*state) == 0)
            break;
    }
    const int saved = errno;
    setMode(fd, flags, false, "sb_recv_end");
    errno = saved;
    return rc;
}

// The providers below write with write(), which raises SIGPIPE on a
// connection the peer has reset or closed and kills a process that keeps
// the default action: the TCP provider, and the descriptor provider that
// the library puts on an "ldapi" connection's Unix socket. The same bytes
// go out with send(MSG_NOSIGNAL) instead, so a lost server is an EPIPE
// error (the library's "Can't contact LDAP server").
ber_slen_t rwWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    ber_socket_t fd = -1;
    const Sockbuf_IO* below = sbiod->sbiod_next != nullptr ? sbiod->sbiod_next->sbiod_io : nullptr;
    if ((below != &ber_sockbuf_io_tcp && below != &ber_sockbuf_io_fd)
        || ber_sockbuf_ctrl(sbiod->sbiod_sb, LBER_SB_OPT_GET_FD, &fd) != 1 || fd < 0)
        return LBER_SBIOD_WRITE_NEXT(sbiod, buf, len);
    return ::send(fd, buf, len, MSG_NOSIGNAL);
}

int rwClose(Sockbuf_IO_Desc* /*sbiod*/)
{
    return 0;
}

int passCtrl(Sockbuf_IO_Desc* sbiod, int opt, void* arg)
{
    return LBER_SBIOD_CTRL_NEXT(sbiod, opt, arg);
}

ber_slen_t passRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    return LBER_SBIOD_READ_NEXT(sbiod, buf, len);
}

// An "ldapi" connection reads as the library does (no receive time-out on
// the local server's socket); only its writes go through rwWrite.
Sockbuf_IO noSignalWriteIO = {rwSetup, rwClose, passCtrl, passRead, rwWrite, rwClose};

// Every connection the library opens for a handle of ours. The library
// takes only -1 as a failed connection.
int onConnect(LDAP* ld, Sockbuf* sb, LDAPURLDesc* srv, struct sockaddr* /*addr*/, struct ldap_conncb* /*ctx*/)
{
    if (srv != nullptr && srv->lud_scheme != nullptr && strcasecmp(srv->lud_scheme, "ldapi") == 0)
        return ber_sockbuf_add_io(sb, &noSignalWriteIO, RECV_WAIT_LEVEL, nullptr) == 0 ? 0 : -1;
    if (pushRecvWait(sb, ld) != 0)
        return -1;
    setRecvTimeoutFromNetwork(ld, sb);
    return 0;
}

// The library calls this before it writes its unbind on the connection,
// so the layer stays: that last write must not raise SIGPIPE either. Freeing
// the socket buffer removes the layer and its state.
void onDisconnect(LDAP* /*ld*/, Sockbuf* /*sb*/, struct ldap_conncb* /*ctx*/) {}

struct ldap_conncb g_connectCallback = {onConnect, onDisconnect, nullptr};

}  // namespace

Sockbuf_IO recvWaitIO = {rwSetup, rwRemove, rwCtrl, rwRead, rwWrite, rwClose};

int pushRecvWait(Sockbuf* sb, LDAP* ld)
{
    if (sb == nullptr)
        return -1;
    auto state = std::make_unique<RecvWait>();
    state->ld = ld;
    if (ber_sockbuf_add_io(sb, &recvWaitIO, RECV_WAIT_LEVEL, state.get()) != 0)
        return -1;
    state.release();  // the layer's remove function frees it
    return 0;
}

int setRecvTimeoutFromNetwork(LDAP* ld, Sockbuf* sb)
{
    struct timeval* tv = nullptr;
    const int rc = ldap_get_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    if (rc == LDAP_OPT_SUCCESS && tv != nullptr) {
        if (tv->tv_sec >= 0)
            ber_sockbuf_ctrl(sb, SB_OPT_SET_TIMEOUT, tv);
        ldap_memfree(tv);
    }
    return rc;
}

int installRecvWait(LDAP* ld)
{
    return ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &g_connectCallback);
}

int fast_ber_flatten(BerElement* ber, struct berval** out)
{
    if (ber == nullptr || out == nullptr)
        return -1;
    auto* bv = static_cast<struct berval*>(ber_memalloc(sizeof(struct berval)));
    if (bv == nullptr)
        return -1;
    if (ber_flatten2(ber, bv, 0) != 0) {
        ber_memfree(bv);
        return -1;
    }
    // The element forgets its buffer: the berval now owns it.
    ber_init2(ber, nullptr, LBER_USE_DER);
    *out = bv;
    return 0;
}

}  // namespace lx
