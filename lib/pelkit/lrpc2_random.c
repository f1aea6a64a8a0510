#include "lib/pelkit/lrpc2_random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

static int fromUrandom(unsigned char *p, size_t length)
{
    int fd;
    do {
        fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    while (length > 0) {
        ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        p += n;
        length -= (size_t)n;
    }
    close(fd);
    return 0;
}

int LRPC2RandomBytes(void *buffer, size_t length)
{
    unsigned char *p = buffer;
    if (p == NULL && length != 0)
        return -1;
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fromUrandom(p, length);
        }
        p += n;
        length -= (size_t)n;
    }
    return 0;
}
