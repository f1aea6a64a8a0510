// A second process holding a write lock on a file (Python's fcntl.lockf)
// until it is dropped, and the time queue "bg-SECOND" registered while a
// probe lives, its waiting tasks read in place.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/timequeue.h"
#include "tests/support/queue_probe.h"

namespace vexo::test {

class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const std::string script = "import fcntl,sys\nf=open('" + path +
                                       "','a')\nfcntl.lockf(f,fcntl.LOCK_EX)\nprint('locked',flush=True)\n"
                                       "sys.stdin.read()\n";
            execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        // Until the lock is held, with a deadline.
        pollfd fd{out[0], POLLIN, 0};
        char buffer[64];
        if (poll(&fd, 1, 10000) > 0 && read(out[0], buffer, sizeof buffer) > 0)
            m_locked = true;
        close(out[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return m_locked; }
    void release()
    {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_locked = false;
};

}  // namespace vexo::test
