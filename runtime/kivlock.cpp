// Lock files: a whole-file write lock whose holder another process can learn.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/osport.h"

namespace {

// Requests a lock of `type` over the whole file without waiting.
int requestLock(int fd, short type)
{
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_SETLK, &lock) == 0) {
        return 0;
    }
    if (errno != EAGAIN && errno != EACCES) {
        return -1;
    }
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &lock) != 0) {
        return -1;
    }
    if (lock.l_type == F_UNLCK) {
        // The holder let go between the two requests: ask once more.
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : -1;
    }
    return lock.l_pid;
}

int createExclusive(const char* path)
{
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
}

}  // namespace

int KivLockFd(int fd) { return requestLock(fd, F_WRLCK); }

int KivLockMode(const char* path, int* holder, mode_t mode)
{
    *holder = -1;
    struct stat st;
    int fd = -1;
    if (lstat(path, &st) != 0) {
        fd = createExclusive(path);
    } else if (S_ISREG(st.st_mode)) {
        fd = open(path, O_RDWR | O_CLOEXEC);
    } else {
        // A link, directory, device, FIFO or socket: removed, never followed.
        if (remove(path) != 0) {
            return -1;
        }
        fd = createExclusive(path);
    }
    if (fd < 0) {
        return -1;
    }
    if (mode != 0) {
        (void)fchmod(fd, mode);
    }
    *holder = KivLockFd(fd);
    return fd;
}

int KivLock(const char* path, int* holder) { return KivLockMode(path, holder, 0); }

int KivUnlock(int fd) { return requestLock(fd, F_UNLCK); }
