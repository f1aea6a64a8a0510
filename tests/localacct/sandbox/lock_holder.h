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
        // The read end stays open while the holder lives: a holder whose
        // "locked" line met a closed pipe would die of it and drop the lock.
        m_stdout = out[0];
        // Until the whole line is read, with a deadline.
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.find("locked\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{m_stdout, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = read(m_stdout, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        m_locked = seen.find("locked\n") != std::string::npos;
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
        if (m_stdout >= 0) {
            close(m_stdout);
            m_stdout = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_locked = false;
};

}  // namespace vexo::test
