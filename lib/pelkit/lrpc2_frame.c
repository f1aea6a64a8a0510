/* Frame input and output. A time-out of 0 waits without limit (the
 * descriptor is made blocking for the call); otherwise the whole count must
 * move within the time-out: each wait polls for what is left of it. */
#include "lib/pelkit/lrpc2_frame.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "lib/pelkit/pkw_nosigpipe.h"
#include "lib/pelkit/pkw_wait.h"

typedef struct BlockingGuard {
    int fd;
    int restoreFlags; /* -1: nothing to restore */
} BlockingGuard;

static void enterBlocking(BlockingGuard *g, int fd, int timeout)
{
    g->fd = fd;
    g->restoreFlags = -1;
    if (timeout != 0)
        return;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        g->restoreFlags = flags;
}

static void leaveBlocking(BlockingGuard *g)
{
    if (g->restoreFlags >= 0) {
        int saved = errno;
        fcntl(g->fd, F_SETFL, g->restoreFlags);
        errno = saved;
    }
}

static int moveAll(int fd, unsigned char *p, size_t length, int timeout, int isSocket, int sending)
{
    int waitFailed = 0;
    int blocking = 0;
    /* Fixed once: neither a signal nor a peer that trickles bytes moves it. */
    PkwDeadline deadline = pkwDeadlineIn(timeout > 0 ? timeout : -1);
    /* Only a receive asks whether the descriptor blocks: a send waits first
     * either way. */
    if (timeout > 0 && !sending) {
        int flags = fcntl(fd, F_GETFL);
        blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    }
    while (length > 0) {
        if (timeout > 0 && (sending || blocking)) {
            /* A blocking descriptor would ignore the time-out, so wait
             * first; a hang-up is left for the transfer to report. */
            int w = pkwWaitFdUntil(fd, &deadline, sending ? POLLOUT : POLLIN);
            if (!sending && w == 0)
                return LRPC2_ERR_TIMEOUT;
        }
        ssize_t n;
        if (sending) {
            if (isSocket) {
                struct iovec iov = {p, length};
                struct msghdr mh = {0};
                mh.msg_iov = &iov;
                mh.msg_iovlen = 1;
                n = sendmsg(fd, &mh, MSG_NOSIGNAL);
            } else {
                /* A pipe: no send flag keeps SIGPIPE away. */
                n = pkwWriteNoSigpipe(fd, p, length);
            }
        } else {
            if (isSocket) {
                struct iovec iov = {p, length};
                struct msghdr mh = {0};
                mh.msg_iov = &iov;
                mh.msg_iovlen = 1;
                n = recvmsg(fd, &mh, 0);
            } else {
                n = read(fd, p, length);
            }
        }
        if (n > 0) {
            p += n;
            length -= (size_t)n;
            waitFailed = 0;
            continue;
        }
        if (n == 0)
            return LRPC2_ERR_CLOSED;
        if (errno == EINTR)
            continue;
        if (errno == EPIPE)
            return LRPC2_ERR_CLOSED;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return LRPC2_ERR_IO;
        if (waitFailed)
            return LRPC2_ERR_IO;
        int w = pkwWaitFdUntil(fd, &deadline, sending ? POLLOUT : POLLIN);
        if (w == 0)
            return LRPC2_ERR_TIMEOUT;
        if (w < 0) {
            if (errno == EINTR)
                continue;
            /* An error or hang-up: one more transfer tells which. */
            waitFailed = 1;
        }
    }
    errno = 0;
    return 0;
}

static int transfer(int fd, void *bytes, size_t length, int timeout, int isSocket, int sending)
{
    if (length == 0)
        return 0;
    if (bytes == NULL || fd < 0)
        return fd < 0 ? LRPC2_ERR_CLOSED : LRPC2_ERR_PARAMETER;
    BlockingGuard guard;
    enterBlocking(&guard, fd, timeout);
    int rc = moveAll(fd, bytes, length, timeout, isSocket, sending);
    leaveBlocking(&guard);
    if (rc == 0)
        errno = 0;
    return rc;
}

int LRPC2SendAll(int descriptor, const void *bytes, size_t length, int timeout, int isSocket)
{
    return transfer(descriptor, (void *)bytes, length, timeout, isSocket, 1);
}

int LRPC2RecvAll(int descriptor, void *buffer, size_t length, int timeout, int isSocket)
{
    return transfer(descriptor, buffer, length, timeout, isSocket, 0);
}

const char *LRPC2SessionErrorName(int code)
{
    static const char *const names[] = {
        "Socket path does not exist",
        "Cannot open socket",
        "Wrong protocol in handshake",
        "Message table version mismatch",
        "Socket closed",
        "Socket error",
        "Invalid message handle or operation",
        "Out of memory",
        "Timeout during operation",
        "Process authentication failed",
        "Process identity is not known at this point",
        "Bad or invalid session handle",
        "A timeout value is required",
        "Bad magic number in communication, potential network or byte order issue",
        "Temporary storage is running out of space",
        "Cannot open file",
        "File operation error",
        "Bad message length",
        "Timeout while connecting",
        "Bad or invalid message header",
        "Bad or invalid message length",
        "Message version mismatch",
        "Message sequence number mismatch",
        "Module is not implemented",
        "Access denied",
        "Signing is disabled",
        "Parameter is invalid",
        "Will retry",
    };
    if (code < 401 || code > 428)
        return NULL;
    return names[code - 401];
}
