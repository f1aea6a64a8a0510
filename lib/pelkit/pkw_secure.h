/* Checked opening of configuration and list files: the opened object must
 * be a regular file, reached without a symbolic link, with one hard link,
 * not world-writable and owned by uid 0-4, unless relaxation flags say
 * otherwise. Every descriptor and stream is close-on-exec. */
#ifndef PELKIT_PKW_SECURE_H
#define PELKIT_PKW_SECURE_H

#include <stdio.h>
#include <sys/types.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

enum PkwSecureStatus {
    PKW_SECURE_OK = 0,
    PKW_SECURE_NOT_FOUND = 1,
    PKW_SECURE_BAD_OWNER = 2,
    PKW_SECURE_WORLD_WRITABLE = 3,
    PKW_SECURE_ACCESS_DENIED = 4,
    PKW_SECURE_SYMBOLIC_LINK = 5,
    PKW_SECURE_HARD_LINKED = 6,
    PKW_SECURE_INVALID = 7,
    PKW_SECURE_EXISTS = 8,
    PKW_SECURE_NOT_REGULAR = 9,
    PKW_SECURE_TRY_AGAIN = 10,
    PKW_SECURE_FAILED = 11,
    PKW_SECURE_TOO_LARGE = 12,
};

/* The largest file a stream of pkwSecureFopen reads: a configuration, settings
 * or list file beyond it is refused (PKW_SECURE_TOO_LARGE) rather than read
 * into memory without bound. */
#define PKW_MAX_FILE_SIZE (16L * 1024L * 1024L)

enum PkwSecureRelax {
    PKW_FOLLOW_SYMLINKS = 1,
    PKW_ALLOW_HARD_LINKS = 2,
    PKW_ALLOW_WORLD_WRITABLE = 4,
    PKW_ALLOW_ANY_OWNER = 8,
    PKW_RELAX_ALL = 15,
};

int pkwSecureStatusFromErrno(int error);

int pkwSecureOpen(const char *path, int openFlags, mode_t mode, int relaxFlags, int *status);
/* A read-only stream over a file that passes the checks and holds at most
 * PKW_MAX_FILE_SIZE bytes. */
FILE *pkwSecureFopen(const char *path, int relaxFlags, int *status);
int pkwSecureCreate(const char *path, mode_t mode, int how, int relaxFlags, int *status);
FILE *secureFdopen(const char *path, mode_t mode, int how, int relaxFlags, int *status);

int pkwOpenChecked(const char *path, int *status);
int pkwOpenUnchecked(const char *path, int *status);
FILE *pkwFopenChecked(const char *path, int *status);
FILE *pkwFopenUnchecked(const char *path, int *status);
int pkwCreateChecked(const char *path, mode_t mode, int how, int *status);
int pkwCreateUnchecked(const char *path, mode_t mode, int how, int *status);
FILE *pkwFdopenChecked(const char *path, mode_t mode, int how, int *status);
FILE *pkwFdopenUnchecked(const char *path, mode_t mode, int how, int *status);

PKW_END_DECLS

#endif
