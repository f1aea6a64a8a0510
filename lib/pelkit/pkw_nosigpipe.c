#include "lib/pelkit/pkw_nosigpipe.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

/* The disposition is the host program's: changing it would race with its
 * other threads, so only this thread's mask changes, and only for the call. */
ssize_t pkwWriteNoSigpipe(int fd, const void *bytes, size_t length)
{
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigemptyset(&pending);
    int wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = write(fd, bytes, length);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !wasPending) {
        const struct timespec none = {0, 0};
        while (sigtimedwait(&pipeOnly, NULL, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    errno = saved;
    return n;
}
