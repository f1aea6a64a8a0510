#include "lib/pelkit/pkw_wait.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

int pkwWaitFd(int fd, int seconds, short events)
{
    struct pollfd pfd;
    int timeoutMs = seconds < 0 ? -1 : (seconds > 2000000 ? 2000000000 : seconds * 1000);
    for (;;) {
        pfd.fd = fd;
        pfd.events = events;
        pfd.revents = 0;
        int rc = poll(&pfd, 1, timeoutMs);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (rc == 0)
            return 0;
        if ((pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (pfd.revents & events) != events) {
            errno = 0;
            return -1;
        }
        return 1;
    }
}

int pkwWaitWritable(int fd, int seconds)
{
    return pkwWaitFd(fd, seconds, POLLOUT);
}

int pkwWaitReadable(int fd, int seconds)
{
    return pkwWaitFd(fd, seconds, POLLIN);
}

int pkwGetPeerCred(int socket, uid_t *uid, gid_t *gid)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    memset(&cred, 0, sizeof(cred));
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return -1;
    if (uid != NULL)
        *uid = cred.uid;
    if (gid != NULL)
        *gid = cred.gid;
    return 0;
}

char *pkwCopyBounded(char *dst, const char *src, size_t size)
{
    if (dst == NULL)
        return NULL;
    if (size == 0)
        return dst; /* no room even for the terminator */
    size_t n = 0;
    if (src != NULL && size > 1) {
        while (n < size - 1 && src[n] != '\0') {
            dst[n] = src[n];
            n++;
        }
    }
    dst[n] = '\0';
    return dst;
}
