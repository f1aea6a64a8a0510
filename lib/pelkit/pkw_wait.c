#include "lib/pelkit/pkw_wait.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

/* Beyond this a wait is as good as endless, and the sum stays inside a
 * 32-bit time_t. */
#define PKW_LONGEST_WAIT 2000000

PkwDeadline pkwDeadlineIn(int seconds)
{
    if (seconds < 0) {
        PkwDeadline none = {{0, 0}, 1};
        return none;
    }
    return pkwDeadlineInMs((long)(seconds > PKW_LONGEST_WAIT ? PKW_LONGEST_WAIT : seconds) * 1000);
}

PkwDeadline pkwDeadlineInMs(long milliseconds)
{
    PkwDeadline d = {{0, 0}, 0};
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += milliseconds / 1000;
    d.at.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
        d.at.tv_sec++;
        d.at.tv_nsec -= 1000000000L;
    }
    return d;
}

/* What is left of the deadline, never negative. */
static struct timespec timeLeft(const PkwDeadline *deadline)
{
    struct timespec now, left = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline->at.tv_sec ||
        (now.tv_sec == deadline->at.tv_sec && now.tv_nsec >= deadline->at.tv_nsec))
        return left;
    left.tv_sec = deadline->at.tv_sec - now.tv_sec;
    left.tv_nsec = deadline->at.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_sec--;
        left.tv_nsec += 1000000000L;
    }
    return left;
}

long pkwDeadlineLeftMs(const PkwDeadline *deadline)
{
    if (!deadline || deadline->never)
        return -1;
    struct timespec left = timeLeft(deadline);
    return (long)left.tv_sec * 1000 + (left.tv_nsec + 999999L) / 1000000L;
}

int pkwWaitFdUntil(int fd, const PkwDeadline *deadline, short events)
{
    struct pollfd pfd;
    for (;;) {
        pfd.fd = fd;
        pfd.events = events;
        pfd.revents = 0;
        struct timespec left;
        int limited = deadline && !deadline->never;
        if (limited)
            left = timeLeft(deadline);
        int rc = ppoll(&pfd, 1, limited ? &left : NULL, NULL);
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

int pkwWaitFd(int fd, int seconds, short events)
{
    PkwDeadline deadline = pkwDeadlineIn(seconds);
    return pkwWaitFdUntil(fd, &deadline, events);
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
