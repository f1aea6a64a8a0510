// A private "/var/tolvenor" for the benchmarks that write index files: a
// tmpfs in a mount namespace of the benchmark's own, the log disabled.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/log.h"
#include "runtime/properties.h"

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
        // Where the machine has no /var/tolvenor, making the mount point
        // would leave one behind: a private /var holds it instead.
        struct stat st{};
        if (::stat(TOLVENOR_DIRECTORY, &st) != 0 &&
            (::mount("tmpfs", "/var", "tmpfs", 0, "mode=0755") != 0 || ::mkdir(TOLVENOR_DIRECTORY, 0755) != 0))
            return "tmpfs on /var failed";
        if (::mount("tmpfs", TOLVENOR_DIRECTORY, "tmpfs", 0, "mode=0755") != 0)
            return "tmpfs on /var/tolvenor failed";
        // Nothing of the run reaches the machine's log.
        Props().put("log", "DISABLED");
        Logger::ReconfigureLevels(Props());
        return {};
    }();
    return problem;
}

}  // namespace vexo::bench
