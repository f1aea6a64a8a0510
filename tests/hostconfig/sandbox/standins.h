// Recording stand-ins for the outside programs of the configuration
// drivers, laid inside a Sandbox body (overlays of "/usr/share" and
// "/usr/bin"): each appends its path and arguments, NUL-separated and one
// run per line, to a log and exits with the code in "/run/rc.<name>" (0
// without it).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostconfig/scripts.h"
#include "tests/hostconfig/hostconfig_files.h"

namespace vexo::test {

// Waited scripts: one after the other, into one log.
inline constexpr char kScriptLog[] = "/run/scripts.log";
// The restart script is not awaited: a log of its own.
inline constexpr char kRestartLog[] = "/run/restart.log";

// `beforeExit` runs after the run is recorded.
inline void installRecorder(const std::string& path, const std::string& log, const std::string& beforeExit = "")
{
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    writeWhole(path, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" >> " + log + "\necho >> " + log + "\n" + beforeExit +
                         "rc=0\n[ -f /run/rc.${0##*/} ] && rc=$(cat /run/rc.${0##*/})\nexit $rc\n");
    ::chmod(path.c_str(), 0755);
}

inline void installScriptRecorders()
{
    ::mkdir("/usr/share/tolvenor", 0755);
    ::mkdir("/usr/share/tolvenor/scripts", 0755);
    for (const char* script : {AUTOEDIT_NSS_SCRIPT, AUTOEDIT_NSCD_SCRIPT, AUTOEDIT_PAM_SCRIPT, RESTORE_PAM_SCRIPT,
                               AUTOEDIT_APPARMOR_SCRIPT, AUTOEDIT_SLAPD_SCRIPT}) {
        installRecorder(script, kScriptLog);
    }
    installRecorder(NSCD_RESTART_SCRIPT, kRestartLog);
}

inline void setExitCode(const std::string& name, int code)
{
    writeWhole("/run/rc." + name, std::to_string(code) + "\n");
}

// The recorded runs, each its path and arguments, every one followed by
// "|".
inline std::vector<std::string> recordedRuns(const std::string& log)
{
    std::vector<std::string> runs;
    std::string run;
    for (const char c : readWhole(log)) {
        if (c == '\n') {
            runs.push_back(run);
            run.clear();
        } else {
            run += c == '\0' ? '|' : c;
        }
    }
    return runs;
}

// Waits up to ten seconds for `count` runs of the restart script.
inline std::vector<std::string> awaitRestarts(size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> runs = recordedRuns(kRestartLog);
    while (runs.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runs = recordedRuns(kRestartLog);
    }
    return runs;
}

}  // namespace vexo::test
