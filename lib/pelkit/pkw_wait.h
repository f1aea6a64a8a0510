/* Waiting for a descriptor, the credentials of a socket peer, bounded
 * string copies, and the framework's temporary directory. */
#ifndef PELKIT_PKW_WAIT_H
#define PELKIT_PKW_WAIT_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

/* A moment on the monotonic clock, fixed once for a whole wait: signals
 * and partial transfers in between do not move it. */
typedef struct PkwDeadline {
    struct timespec at;
    int never; /* no limit */
} PkwDeadline;

/* Now plus `seconds`; a negative value gives no limit. */
PkwDeadline pkwDeadlineIn(int seconds);
/* Now plus `milliseconds` (0 or more). */
PkwDeadline pkwDeadlineInMs(long milliseconds);
/* Milliseconds left, rounded up; 0 once it has passed, -1 without limit. */
long pkwDeadlineLeftMs(const PkwDeadline *deadline);

/* 1 ready, 0 timed out, -1 failed (errno 0 when the descriptor reported an
 * error or hang-up, or a requested event is missing). A negative time-out
 * waits without limit. An interrupted wait goes on until the same
 * deadline. */
int pkwWaitFd(int fd, int seconds, short events);
int pkwWaitFdUntil(int fd, const PkwDeadline *deadline, short events);
int pkwWaitWritable(int fd, int seconds);
int pkwWaitReadable(int fd, int seconds);

int pkwGetPeerCred(int socket, uid_t *uid, gid_t *gid);

char *pkwCopyBounded(char *dst, const char *src, size_t size);

/* Root's private temporary directory and the per-user choice of one. */
int makeTempDir(void);
int pkwGetTempDir(uid_t uid, char *buffer, size_t size);
int pkwGetOwnTempDir(char *buffer, size_t size);

PKW_END_DECLS

#endif
