#include "lib/pelkit/pkw_nosigpipe.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { PIPE_FOR_THREAD = 1, PIPE_FOR_PROCESS = 2, PIPE_WHERE_UNKNOWN = 4 };

/* The mask of one "Name:\t<hex>" line of a status file, 0 when absent. */
static unsigned long long statusMask(const char *text, const char *name)
{
    const char *line = strstr(text, name);
    return line ? strtoull(line + strlen(name), NULL, 16) : 0;
}

static int sigpipePendingAnywhere(void)
{
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

/* Where SIGPIPE is pending: sigpending() reports the thread's set and the
 * process's together, /proc tells them apart. 0 when it is not pending. */
static int sigpipePendingWhere(void)
{
    if (!sigpipePendingAnywhere())
        return 0;
    char text[4096];
    size_t used = 0;
    int fd = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return PIPE_WHERE_UNKNOWN;
    for (;;) {
        ssize_t n = read(fd, text + used, sizeof text - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += (size_t)n;
        if (used == sizeof text - 1)
            break;
    }
    close(fd);
    text[used] = '\0';
    if (!strstr(text, "\nSigPnd:") || !strstr(text, "\nShdPnd:"))
        return PIPE_WHERE_UNKNOWN;
    const unsigned long long bit = 1ULL << (SIGPIPE - 1);
    return ((statusMask(text, "\nSigPnd:") & bit) ? PIPE_FOR_THREAD : 0) |
           ((statusMask(text, "\nShdPnd:") & bit) ? PIPE_FOR_PROCESS : 0);
}

static void takeOneSigpipe(const sigset_t *pipeOnly)
{
    const struct timespec none = {0, 0};
    while (sigtimedwait(pipeOnly, NULL, &none) < 0 && errno == EINTR) {
    }
}

/* The disposition is the host program's: changing it would race with its
 * other threads, so only this thread's mask changes, and only for the call.
 * The kernel raises the write's SIGPIPE for this thread; a standard signal
 * is not queued twice, so it adds something only where the thread had none
 * pending, and that one instance is what is taken back (sigtimedwait takes
 * the thread's own before the process's). Without /proc one pending before
 * the write is set aside first (then whatever is pending after it is the
 * write's) and given back after it; when the thread's and the process's
 * both are, the write can add nothing and nothing is taken. */
ssize_t pkwWriteNoSigpipe(int fd, const void *bytes, size_t length)
{
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    int before = sigpipePendingWhere();
    int setAside = 0;
    if (before & PIPE_WHERE_UNKNOWN) {
        takeOneSigpipe(&pipeOnly);
        if (sigpipePendingAnywhere()) {
            /* The thread's was taken and the process's is left: back with it. */
            pthread_kill(pthread_self(), SIGPIPE);
            before = PIPE_FOR_THREAD | PIPE_FOR_PROCESS;
        } else {
            setAside = 1;
            before = 0;
        }
    }
    ssize_t n = write(fd, bytes, length);
    int saved = errno;
    int after = sigpipePendingWhere();
    int ours;
    if (after == before)
        ours = 0;
    else if (after & PIPE_WHERE_UNKNOWN)
        ours = before == 0;
    else
        ours = (after & PIPE_FOR_THREAD) && !(before & PIPE_FOR_THREAD);
    if (ours)
        takeOneSigpipe(&pipeOnly);
    /* Whose it was cannot be told: it goes back as the thread's, the usual
     * kind (a write of its own to a closed pipe), where a process's would go
     * at once to any other thread that does not block SIGPIPE. */
    if (setAside)
        pthread_kill(pthread_self(), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    errno = saved;
    return n;
}
