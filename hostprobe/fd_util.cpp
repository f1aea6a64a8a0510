#include "hostprobe/fd_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexo {

bool writeFully(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool openMissingStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            return false;
        }
        if (opened != fd) {
            int moved = ::dup2(opened, fd);
            int error = errno;
            ::close(opened);
            if (moved < 0) {
                errno = error;
                return false;
            }
        }
    }
    return true;
}

}  // namespace vexo
