/* The directory where the system puts its temporary files: "/tmp" for
 * ordinary users, and for root "/var/vorantis/tmp", created on demand and
 * repaired component by component (real directories, 0755, owned 0:0) every
 * time it is asked for. Depends on libc only and compiles as C or C++, so
 * the name-service module can carry the same source. Reports through the
 * result and errno; prints and logs nothing. */
#ifndef VEXO_UTIL_TEMPDIR_H
#define VEXO_UTIL_TEMPDIR_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 with errno of the first failing call. The umask is 0 during the
 * walk and restored on every way out; "/var" itself is never touched. */
int createPrivateTempDir(void);

/* Writes the directory for `uid` into buf, zero-filled up to `size`.
 * -1 with EFAULT for a null buffer (nothing created), ERANGE when the
 * buffer cannot hold the text and its terminator (root's directory is
 * created or repaired all the same). */
int getTempDirFor(uid_t uid, char* buf, size_t size);

/* The name getTempDirFor gives for `uid`, creating nothing. */
const char* tempDirNameFor(uid_t uid);

/* getTempDirFor for the effective user. */
int getTempDir(char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
