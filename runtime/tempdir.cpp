/* Written in the common subset of C and C++: see tempdir.h. */
#include "runtime/tempdir.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kRootTempDir[] = "/var/vorantis/tmp";
static const char kUserTempDir[] = "/tmp";

/* Makes one component a real directory 0755 owned by 0:0. */
static int repairComponent(const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (mkdir(path, 0755) == 0) {
            return lchown(path, 0, 0);
        }
        /* Another process (a second run started at the same moment) made
         * it first: it is checked like any existing entry. */
        if (errno != EEXIST || lstat(path, &st) != 0) {
            return -1;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        /* Only the nine permission bits are compared. */
        if ((st.st_mode & 0777) != 0755 && chmod(path, 0755) != 0) {
            return -1;
        }
        if ((st.st_uid != 0 || st.st_gid != 0) && lchown(path, 0, 0) != 0) {
            return -1;
        }
        return 0;
    }
    /* A file, link, device, FIFO or socket: unlink removes a link itself,
     * never its target. */
    if (unlink(path) != 0) {
        return -1;
    }
    if (mkdir(path, 0755) != 0) {
        return -1;
    }
    return lchown(path, 0, 0);
}

int createPrivateTempDir(void)
{
    char path[256];
    size_t len = strlen(kRootTempDir);
    size_t i;
    int rc = 0;
    int err = 0;
    mode_t oldMask;

    memcpy(path, kRootTempDir, len);
    path[len] = '/';
    path[len + 1] = '\0';

    oldMask = umask(0);
    for (i = 1; path[i] != '\0'; ++i) {
        if (path[i] != '/') {
            continue;
        }
        path[i] = '\0';
        if (strcmp(path, "/var") != 0 && repairComponent(path) != 0) {
            rc = -1;
            err = errno;
        }
        path[i] = '/';
        if (rc != 0) {
            break;
        }
    }
    umask(oldMask);
    if (rc != 0) {
        errno = err;
    }
    return rc;
}

static int copyDir(const char* dir, char* buf, size_t size)
{
    if (size <= strlen(dir)) {
        errno = ERANGE;
        return -1;
    }
    /* strncpy zero-fills the rest of the buffer. */
    strncpy(buf, dir, size);
    return 0;
}

int getTempDirFor(uid_t uid, char* buf, size_t size)
{
    errno = 0;
    if (buf == NULL) {
        errno = EFAULT;
        return -1;
    }
    if (uid == 0) {
        if (createPrivateTempDir() != 0) {
            return -1;
        }
        return copyDir(kRootTempDir, buf, size);
    }
    return copyDir(kUserTempDir, buf, size);
}

const char* tempDirNameFor(uid_t uid)
{
    return uid == 0 ? kRootTempDir : kUserTempDir;
}

int getTempDir(char* buf, size_t size)
{
    return getTempDirFor(geteuid(), buf, size);
}
