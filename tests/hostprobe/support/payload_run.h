// Runs one carried check script the way the runner does (/bin/sh, the work
// directory as current directory, ch_tools.sh beside it) inside a test, with
// stub commands first in PATH.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

struct PayloadEnv {
    // Stub programs written into <dir>/stubs, which comes first in PATH.
    std::vector<std::pair<std::string, std::string>> stubs;
    std::string path = "/usr/bin:/bin:/usr/sbin:/sbin";
    std::string tmpDir = "/tmp";   // HOSTPROBE_TMP_DIR
    bool unsetTmpDir = false;
    bool asNobody = false;
    std::vector<std::string> extraEnv;  // NAME=value
};

struct PayloadRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    std::string dir;  // the work directory it ran in (ends in "/")
};

// Writes ch_tools.sh and `script` from the embedded payload into a fresh
// directory under /tmp and runs it.
PayloadRun runPayload(const std::string& script, const PayloadEnv& env = PayloadEnv());

// The output of a shell command line (test fixtures only), and its raw wait
// status when asked.
std::string commandOutput(const std::string& command, int* status = nullptr);

}  // namespace vexo::test
