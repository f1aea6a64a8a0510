/* Waiting for a descriptor, the credentials of a socket peer, bounded
 * string copies, and the framework's temporary directory. */
#ifndef PELKIT_PKW_WAIT_H
#define PELKIT_PKW_WAIT_H

#include <stddef.h>
#include <sys/types.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

/* 1 ready, 0 timed out, -1 failed (errno 0 when the descriptor reported an
 * error or hang-up, or a requested event is missing). A negative time-out
 * waits without limit. */
int pkwWaitFd(int fd, int seconds, short events);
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
