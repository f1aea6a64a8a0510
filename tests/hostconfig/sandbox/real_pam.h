// Debian's PAM over edited files inside a Sandbox (with the module
// directory overlaid): the stand-in module installed, pamtester run.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"

namespace vexo::test {

inline constexpr char kPamModuleDir[] = "/usr/lib/x86_64-linux-gnu";
inline constexpr char kRootPassword[] = "Stand-in root 7";

// The stand-in as pam_tolvenor.so; `users` becomes its list of directory
// users (Sandbox-only: the module directory must be an overlay).
inline void installPamDouble(const std::string& users = "tvuser\n")
{
    writeWhole(std::string(kPamModuleDir) + "/security/pam_tolvenor.so", readWhole(HOSTCONFIG_PAM_DOUBLE));
    ASSERT_NE(readWhole(std::string(kPamModuleDir) + "/security/pam_tolvenor.so"), "");
    ASSERT_EQ(::mkdir("/etc/tolvenor", 0755) == 0 || errno == EEXIST, true);
    writeWhole("/etc/tolvenor/test-pam-users", users);
}

// pamtester answering every prompt with `password`.
inline ProgramRun pamtester(const std::string& service, const std::string& user, const std::string& password,
                            const std::vector<std::string>& operations)
{
    std::vector<std::string> args = {"/usr/bin/pamtester", service, user};
    args.insert(args.end(), operations.begin(), operations.end());
    return runProgram(args, password + "\n" + password + "\n" + password + "\n");
}

}  // namespace vexo::test
