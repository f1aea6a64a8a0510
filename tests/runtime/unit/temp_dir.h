// A scratch directory of the test's own under $TMPDIR (or /tmp), removed
// with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vexo::test {

class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexo-test-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = templ;
    }
    ~ScratchDir()
    {
        const std::string cmd = "chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
        if (system(cmd.c_str()) != 0) {
            // Nothing more to do: the directory is the test's own scratch.
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace vexo::test
