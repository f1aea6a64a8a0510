#include "runtime/osport.h"

#include "runtime/error_util.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <sys/fsuid.h>
#include <sys/select.h>
#include <signal.h>

namespace {

pthread_mutex_t g_prognameMutex = PTHREAD_MUTEX_INITIALIZER;
// The detected name points into this buffer for the rest of the process.
char g_prognameBuffer[4096];
char g_unknownName[] = "unknown";

// Releases the program-name mutex on every way out.
class PrognameGuard {
public:
    PrognameGuard()
    {
        int rc = pthread_mutex_lock(&g_prognameMutex);
        if (rc != 0)
            vexo::throwOsCallFailed(__FILE__, __LINE__, rc);
    }
    ~PrognameGuard() { pthread_mutex_unlock(&g_prognameMutex); }
    PrognameGuard(const PrognameGuard&) = delete;
    PrognameGuard& operator=(const PrognameGuard&) = delete;
};

bool nameUnset()
{
    return program_invocation_short_name == nullptr || program_invocation_short_name[0] == '\0';
}

void readCommandName()
{
    int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t total = 0;
    while (total < static_cast<ssize_t>(sizeof g_prognameBuffer) - 1) {
        ssize_t n = ::read(fd, g_prognameBuffer + total, sizeof g_prognameBuffer - 1 - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    g_prognameBuffer[total] = '\0';
    char* open = std::strchr(g_prognameBuffer, '(');
    if (open == nullptr)
        return;
    char* name = open + 1;
    if (char* close = std::strchr(name, ')'))
        *close = '\0';
    program_invocation_short_name = name;
}

}  // namespace

void detect_progname()
{
    PrognameGuard guard;
    if (!nameUnset())
        return;
    readCommandName();
    if (nameUnset())
        program_invocation_short_name = g_unknownName;
}

int safeStrerror(int err, char* buf, size_t size)
{
    // GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(err, buf, size);
    if (text != buf) {
        strncpy(buf, text, size);
    }
    buf[size - 1] = '\0';
    return 0;
}

uid_t fsuidCurrent()
{
    const int previous = setfsuid(geteuid());
    if (static_cast<uid_t>(previous) != geteuid()) {
        setfsuid(static_cast<uid_t>(previous));
    }
    return static_cast<uid_t>(previous);
}

gid_t fsgidCurrent()
{
    const int previous = setfsgid(getegid());
    if (static_cast<gid_t>(previous) != getegid()) {
        setfsgid(static_cast<gid_t>(previous));
    }
    return static_cast<gid_t>(previous);
}

int os_setfsuid(uid_t uid) { return setfsuid(uid); }

int os_setfsgid(gid_t gid) { return setfsgid(gid); }

int os_pselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timespec* timeout,
               const sigset_t* sigmask, int* err)
{
    *err = 0;
    const int rc = pselect(nfds, readfds, writefds, exceptfds, timeout, sigmask);
    if (rc < 0) {
        *err = errno;
    }
    return rc;
}

char* os_ctime_r(const time_t* when, char* buf) { return ctime_r(when, buf); }

void (*installSignal(int sig, void (*handler)(int)))(int)
{
    struct sigaction action;
    struct sigaction previous;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(sig, &action, &previous) != 0) {
        return SIG_ERR;
    }
    return previous.sa_handler;
}

int loginNameMax()
{
    static const int cached = 32;
    return cached;
}
