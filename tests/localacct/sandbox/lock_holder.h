// A second process holding a write lock on a file (Python's fcntl.lockf)
// until it is dropped.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/netenv.h"

namespace vexo::test {

class LockHolder {
public:
    explicit LockHolder(const std::string& path) : m_dir("lockholder")
    {
        const std::string script = "import fcntl,signal\nf=open('" + path +
                                   "','a')\nfcntl.lockf(f,fcntl.LOCK_EX)\nprint('locked',flush=True)\n"
                                   "while True: signal.pause()\n";
        m_process.start({"/usr/bin/python3", "-c", script}, m_dir.path() + "/log");
        // Until the lock is held, with a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            m_locked = m_process.logTail().find("locked\n") != std::string::npos;
            if (m_locked || !m_process.running() || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool locked() const { return m_locked; }
    // The holder ends and its lock goes with it.
    void release() { m_process.stop(); }

private:
    ScratchDir m_dir;
    ServerProcess m_process;
    bool m_locked = false;
};

}  // namespace vexo::test
