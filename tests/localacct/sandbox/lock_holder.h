// A second process holding a write lock on a file (Python's fcntl.lockf)
// until it is dropped.
#pragma once

#include <chrono>
#include <string>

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
        m_locked = m_process.waitForLog("locked\n", std::chrono::seconds(10));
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
