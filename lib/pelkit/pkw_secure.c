#include "lib/pelkit/pkw_secure.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* The first system accounts may own configuration files as well as root. */
#define PKW_MAX_OWNER_UID 4

int pkwSecureStatusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return PKW_SECURE_NOT_FOUND;
    case EACCES:
        return PKW_SECURE_ACCESS_DENIED;
    case EEXIST:
        return PKW_SECURE_EXISTS;
    case EINVAL:
        return PKW_SECURE_INVALID;
    case EAGAIN:
        return PKW_SECURE_TRY_AGAIN;
    default:
        return PKW_SECURE_FAILED;
    }
}

static int setStatus(int *status, int value)
{
    if (status)
        *status = value;
    return value;
}

static int checkOpened(int fd, const char *path, int relaxFlags)
{
    struct stat opened, named;
    if (fstat(fd, &opened) != 0)
        return pkwSecureStatusFromErrno(errno);
    if (!S_ISREG(opened.st_mode))
        return PKW_SECURE_NOT_REGULAR;
    int rc = (relaxFlags & PKW_FOLLOW_SYMLINKS) ? stat(path, &named) : lstat(path, &named);
    if (rc != 0)
        return pkwSecureStatusFromErrno(errno);
    if (!(relaxFlags & PKW_FOLLOW_SYMLINKS) && S_ISLNK(named.st_mode))
        return PKW_SECURE_SYMBOLIC_LINK;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return PKW_SECURE_FAILED;
    if (!(relaxFlags & PKW_ALLOW_HARD_LINKS) && opened.st_nlink != 1)
        return PKW_SECURE_HARD_LINKED;
    if (!(relaxFlags & PKW_ALLOW_WORLD_WRITABLE) && (opened.st_mode & S_IWOTH))
        return PKW_SECURE_WORLD_WRITABLE;
    if (!(relaxFlags & PKW_ALLOW_ANY_OWNER) && opened.st_uid > PKW_MAX_OWNER_UID)
        return PKW_SECURE_BAD_OWNER;
    return PKW_SECURE_OK;
}

int pkwSecureOpen(const char *path, int openFlags, mode_t mode, int relaxFlags, int *status)
{
    if (!path) {
        setStatus(status, PKW_SECURE_INVALID);
        return -1;
    }
    int truncate = (openFlags & O_TRUNC) != 0;
    /* O_NONBLOCK keeps a FIFO from blocking the open; it is harmless on the
     * regular files that pass. */
    int fd = open(path, (openFlags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        setStatus(status, pkwSecureStatusFromErrno(errno));
        return -1;
    }
    int result = checkOpened(fd, path, relaxFlags);
    if (result == PKW_SECURE_OK && truncate) {
        if ((openFlags & O_ACCMODE) == O_RDONLY)
            result = PKW_SECURE_INVALID;
        else if (ftruncate(fd, 0) != 0)
            result = pkwSecureStatusFromErrno(errno);
    }
    if (result != PKW_SECURE_OK) {
        int saved = errno;
        close(fd);
        errno = saved;
        setStatus(status, result);
        return -1;
    }
    setStatus(status, PKW_SECURE_OK);
    return fd;
}

FILE *pkwSecureFopen(const char *path, int relaxFlags, int *status)
{
    int fd = pkwSecureOpen(path, O_RDONLY, 0, relaxFlags, status);
    if (fd < 0)
        return NULL;
    struct stat opened;
    int refused = PKW_SECURE_OK;
    if (fstat(fd, &opened) != 0)
        refused = pkwSecureStatusFromErrno(errno);
    else if (opened.st_size > PKW_MAX_FILE_SIZE)
        refused = PKW_SECURE_TOO_LARGE;
    if (refused != PKW_SECURE_OK) {
        setStatus(status, refused);
        close(fd);
        return NULL;
    }
    FILE *stream = fdopen(fd, "re");
    if (!stream) {
        setStatus(status, pkwSecureStatusFromErrno(errno));
        close(fd);
    }
    return stream;
}

int pkwSecureCreate(const char *path, mode_t mode, int how, int relaxFlags, int *status)
{
    if (!path) {
        setStatus(status, PKW_SECURE_INVALID);
        return -1;
    }
    int flags;
    if (how == 0) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            if (unlink(path) != 0) {
                setStatus(status, pkwSecureStatusFromErrno(errno));
                return -1;
            }
        } else if (errno != ENOENT) {
            setStatus(status, pkwSecureStatusFromErrno(errno));
            return -1;
        }
        flags = O_WRONLY | O_CREAT | O_EXCL;
    } else if (how == 2) {
        flags = O_WRONLY | O_CREAT | O_EXCL;
    } else {
        flags = O_WRONLY | O_CREAT | O_APPEND;
    }
    return pkwSecureOpen(path, flags, mode, relaxFlags, status);
}

FILE *secureFdopen(const char *path, mode_t mode, int how, int relaxFlags, int *status)
{
    int fd = pkwSecureCreate(path, mode, how, relaxFlags, status);
    if (fd < 0)
        return NULL;
    FILE *stream = fdopen(fd, how == 1 ? "ae" : "we");
    if (!stream) {
        setStatus(status, pkwSecureStatusFromErrno(errno));
        close(fd);
    }
    return stream;
}

int pkwOpenChecked(const char *path, int *status)
{
    return pkwSecureOpen(path, O_RDONLY, 0, 0, status);
}

int pkwOpenUnchecked(const char *path, int *status)
{
    return pkwSecureOpen(path, O_RDONLY, 0, PKW_RELAX_ALL, status);
}

FILE *pkwFopenChecked(const char *path, int *status)
{
    return pkwSecureFopen(path, 0, status);
}

FILE *pkwFopenUnchecked(const char *path, int *status)
{
    return pkwSecureFopen(path, PKW_RELAX_ALL, status);
}

int pkwCreateChecked(const char *path, mode_t mode, int how, int *status)
{
    return pkwSecureCreate(path, mode, how, 0, status);
}

int pkwCreateUnchecked(const char *path, mode_t mode, int how, int *status)
{
    return pkwSecureCreate(path, mode, how, PKW_RELAX_ALL, status);
}

FILE *pkwFdopenChecked(const char *path, mode_t mode, int how, int *status)
{
    return secureFdopen(path, mode, how, 0, status);
}

FILE *pkwFdopenUnchecked(const char *path, mode_t mode, int how, int *status)
{
    return secureFdopen(path, mode, how, PKW_RELAX_ALL, status);
}
