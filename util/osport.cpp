#include "util/osport.h"

#include "util/error_util.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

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
