// The process launcher and the list of children it did not wait for.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "runtime/mutex.h"
#include "runtime/no_destructor.h"
#include "runtime/osport.h"

namespace {

// Guards fork and the list of children; never destroyed, so a spawn during
// exit still finds it.
vexo::Mutex& spawnMutex()
{
    static vexo::NoDestructor<vexo::Mutex> mutex;
    return mutex.get();
}

std::vector<pid_t>& children()
{
    static vexo::NoDestructor<std::vector<pid_t>> list;
    return list.get();
}

// Filled without a lock: every thread writes the same value.
std::atomic<int> g_descriptorLimit{0};

char* const g_emptyEnvironment[] = {nullptr};

void listChild(pid_t pid)
{
    vexo::Lock guard(spawnMutex());
    children().push_back(pid);
}

// The descriptor plan, worked out before the fork: the child may only make
// async-signal-safe calls, so it must not allocate.
struct Plan {
    std::vector<int> keep;  // the listed descriptors, sorted, distinct
    int base = 1;           // staging area above the highest listed one
};

Plan makePlan(int count, const int* fds)
{
    Plan plan;
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        if (fds[i] >= 0) {
            plan.keep.push_back(fds[i]);
            highest = std::max(highest, fds[i]);
        }
    }
    std::sort(plan.keep.begin(), plan.keep.end());
    plan.keep.erase(std::unique(plan.keep.begin(), plan.keep.end()), plan.keep.end());
    plan.base = std::max(highest + 1, 1);
    return plan;
}

// Closes every descriptor from `from` up to `to` (inclusive).
void closeRange(unsigned from, unsigned to)
{
    if (from > to) {
        return;
    }
    if (close_range(from, to, 0) == 0) {
        return;
    }
    // The same result as close_range, one descriptor at a time up to the
    // descriptor limit.
    const int limit = g_descriptorLimit.load(std::memory_order_relaxed);
    for (unsigned fd = from; fd <= to && static_cast<long>(fd) < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Child side (or the caller itself in mode 2). Only async-signal-safe calls
// from here on: another thread may have held any lock at the fork.
[[noreturn]] void becomeProgram(int count, const int* fds, const Plan& plan, const char* path, char* const argv[],
                                int useEnv, void (*setup)(), char* const envp[])
{
    if (count > 0) {
        unsigned next = 0;
        for (const int fd : plan.keep) {
            if (fd > 0) {
                closeRange(next, static_cast<unsigned>(fd) - 1);
            }
            next = static_cast<unsigned>(fd) + 1;
        }
        closeRange(next, ~0U);
        for (int i = 0; i < count; ++i) {
            if (fds[i] >= 0) {
                dup2(fds[i], plan.base + i);
            }
        }
        for (const int fd : plan.keep) {
            close(fd);
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i] >= 0) {
                dup2(plan.base + i, i);
                close(plan.base + i);
            }
        }
    }
    if (setup != nullptr) {
        setup();
    }
    if (useEnv == 0) {
        execv(path, argv);
    } else {
        execve(path, argv, envp != nullptr ? envp : g_emptyEnvironment);
    }
    _exit(-errno);
}

// Waits without limit; EINTR is retried so a signal cannot lose the child.
int waitUnlimited(pid_t pid)
{
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WUNTRACED);
        if (r == pid) {
            return status;
        }
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            listChild(pid);
            errno = err;
            return -1;
        }
    }
}

int waitWithTimeout(pid_t pid, int timeout, int killOnTimeout)
{
    // Twice the time-out as a signed 32-bit count: 1073741824 s and more,
    // and negative time-outs, expire at once.
    int32_t steps = static_cast<int32_t>(static_cast<uint32_t>(timeout) * 2U);
    while (steps >= 0) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid) {
            return status;
        }
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            listChild(pid);
            errno = err;
            return -1;
        }
        --steps;
        struct timespec half = {0, 500000000};
        nanosleep(&half, nullptr);
        if (steps == -1) {
            break;
        }
    }
    if (killOnTimeout != 0) {
        kill(pid, SIGTERM);
    }
    listChild(pid);
    errno = ETIMEDOUT;
    return -1;
}

}  // namespace

int spawnfve_time_cb(int mode, int count, const int* fds, const char* path, char* const argv[], int timeout,
                     int killOnTimeout, int useEnv, void (*setup)(), char* const envp[])
{
    if (access(path, X_OK) != 0) {
        return -1;
    }
    if (g_descriptorLimit.load(std::memory_order_relaxed) == 0) {
        g_descriptorLimit.store(static_cast<int>(sysconf(_SC_OPEN_MAX)), std::memory_order_relaxed);
    }
    const Plan plan = makePlan(count, fds);
    if (mode == SPAWN_REPLACE) {
        vexo::Lock guard(spawnMutex());
        becomeProgram(count, fds, plan, path, argv, useEnv, setup, envp);
    }
    pid_t pid = 0;
    {
        vexo::Lock guard(spawnMutex());
        pid = fork();
        if (pid == 0) {
            becomeProgram(count, fds, plan, path, argv, useEnv, setup, envp);
        }
    }
    if (pid < 0) {
        return -1;
    }
    if (mode != SPAWN_WAIT) {
        listChild(pid);
        return pid;
    }
    if (timeout == -1) {
        return waitUnlimited(pid);
    }
    return waitWithTimeout(pid, timeout, killOnTimeout);
}

int spawnfv_time_cb(int mode, int count, const int* fds, const char* path, char* const argv[], int timeout,
                    int killOnTimeout, int useEnv, void (*setup)())
{
    return spawnfve_time_cb(mode, count, fds, path, argv, timeout, killOnTimeout, useEnv, setup, nullptr);
}

int spawnfv_time(int mode, int count, const int* fds, const char* path, char* const argv[], int timeout,
                 int killOnTimeout, int useEnv)
{
    return spawnfve_time_cb(mode, count, fds, path, argv, timeout, killOnTimeout, useEnv, nullptr, nullptr);
}

int spawnfv(int mode, int count, const int* fds, const char* path, char* const argv[])
{
    return spawnfve_time_cb(mode, count, fds, path, argv, -1, 0, 0, nullptr, nullptr);
}

void reapChildren()
{
    vexo::Lock guard(spawnMutex());
    auto& list = children();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](pid_t pid) {
                                  int status = 0;
                                  return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid;
                              }),
               list.end());
}

namespace vexo {

std::vector<pid_t> listedChildren()
{
    Lock guard(spawnMutex());
    return children();
}

}  // namespace vexo
