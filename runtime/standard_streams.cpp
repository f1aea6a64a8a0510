/*
 * Walks descriptors 0 to 2 in ascending order and fills those that fcntl reports as closed.
 */
#include "runtime/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexo {

bool openMissingStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        // open returns the lowest free number, which is normally fd itself because the lower ones
        // are already open by now.
        if (opened != fd) {
            const int moved = ::dup2(opened, fd);
            const int error = errno;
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
