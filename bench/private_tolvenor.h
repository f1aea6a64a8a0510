// A private "/var/tolvenor" for the benchmarks that write index files: a
// tmpfs in a mount namespace of the benchmark's own, the log disabled.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "runtime/log.h"
#include "runtime/properties.h"
#include "tests/support/kept_trees.h"

namespace vexo::bench {

inline constexpr const char* TOLVENOR_DIRECTORY = "/var/tolvenor";

// Empty when the private /var/tolvenor is in place, else why not (set up
// once per process).
inline const std::string& privateTolvenorProblem()
{
    static const std::string problem = []() -> std::string {
        if (::geteuid() != 0)
            return "needs root (own mount namespace)";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "private mounts failed";
        // The rest of /var (a checkout under /var/tmp among it) stays the
        // host's.
        if (const std::string error = test::makePrivateDirectory(TOLVENOR_DIRECTORY); !error.empty())
            return "private " + std::string(TOLVENOR_DIRECTORY) + ": " + error;
        // Nothing of the run reaches the machine's log.
        Props().put("log", "DISABLED");
        Logger::ReconfigureLevels(Props());
        return {};
    }();
    return problem;
}

}  // namespace vexo::bench
