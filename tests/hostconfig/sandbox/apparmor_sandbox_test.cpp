// Debian's AppArmor abstractions edited and restored, checked by the
// package's own parser (unpacked into the build tree, never installed);
// how AppArmor is found and restarted, with stand-ins of its init script
// and of systemctl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostconfig/apparmor.h"
#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::recordedRuns;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

constexpr char kInitLog[] = "/run/apparmor-init.log";

std::string package(const std::string& path) { return std::string(HOSTCONFIG_APPARMOR_PACKAGE) + path; }

int parse(const std::string& profile)
{
    writeWhole("/run/vexotest.profile", profile);
    return runProgram({package("/sbin/apparmor_parser"), "-Q", "-K", "--base", "/etc/apparmor.d", "-I",
                       "/etc/apparmor.d", "/run/vexotest.profile"})
        .status;
}

const char kProfile[] =
    "abi <abi/3.0>,\ninclude <tunables/global>\nprofile vexotest /usr/bin/true {\n"
    "  include <abstractions/authentication>\n  include <abstractions/nameservice>\n}\n";

TEST(RealAppArmor, AbstractionsEditedParsedAndRestored)
{
    if (::access(package("/sbin/apparmor_parser").c_str(), X_OK) != 0)
        FAIL() << "the apparmor package is not unpacked in the build tree (scripts/build)";
    Sandbox().run([] {
        for (const char* dir : {"abi", "abstractions", "tunables"}) {
            ASSERT_EQ(runProgram({"/bin/cp", "-a", package(std::string("/etc/apparmor.d/") + dir), "/etc/apparmor.d/"})
                          .status,
                      0);
        }
        writeWhole("/etc/apparmor.d/abstractions/tolvenor", "  /etc/tolvenor/** r,\n");
        vexo::test::installRecorder("/etc/init.d/apparmor", kInitLog);
        const std::string authentication = readWhole("/etc/apparmor.d/abstractions/authentication");
        const std::string nameservice = readWhole("/etc/apparmor.d/abstractions/nameservice");
        ASSERT_EQ(parse(kProfile), 0);

        vexo::DoAppArmorProfilesConfig2();
        const std::string edited = readWhole("/etc/apparmor.d/abstractions/nameservice");
        EXPECT_NE(edited.find("\n  #include <abstractions/tolvenor>\n"), std::string::npos) << edited;
        EXPECT_EQ(readWhole("/etc/apparmor.d/abstractions/nameservice.pre_kiv"), nameservice);
        EXPECT_EQ(recordedRuns(kInitLog), std::vector<std::string>{"/etc/init.d/apparmor|restart|"});
        EXPECT_EQ(parse(kProfile), 0);
        // The include is really followed: without the abstraction the
        // parser refuses the profile.
        ASSERT_EQ(::rename("/etc/apparmor.d/abstractions/tolvenor", "/etc/apparmor.d/tolvenor.away"), 0);
        EXPECT_EQ(parse(kProfile), 1);
        ASSERT_EQ(::rename("/etc/apparmor.d/tolvenor.away", "/etc/apparmor.d/abstractions/tolvenor"), 0);

        // Applying again changes nothing and restarts nothing.
        vexo::DoAppArmorProfilesConfig2();
        EXPECT_EQ(readWhole("/etc/apparmor.d/abstractions/nameservice"), edited);
        EXPECT_EQ(recordedRuns(kInitLog).size(), 1u);

        vexo::RestoreAppArmorProfilesConfig2();
        EXPECT_EQ(readWhole("/etc/apparmor.d/abstractions/authentication"), authentication);
        EXPECT_EQ(readWhole("/etc/apparmor.d/abstractions/nameservice"), nameservice);
        EXPECT_EQ(::access("/etc/apparmor.d/abstractions/nameservice.pre_kiv", F_OK), -1);
        EXPECT_EQ(recordedRuns(kInitLog).size(), 2u);
        // Restarted even when nothing was removed.
        vexo::RestoreAppArmorProfilesConfig2();
        EXPECT_EQ(recordedRuns(kInitLog).size(), 3u);
        EXPECT_EQ(readWhole("/etc/apparmor.d/abstractions/nameservice"), nameservice);
    });
}

TEST(RealAppArmor, InitScriptOrSystemctl)
{
    const struct {
        const char* name;
        bool initScript;
        const char* units;  // what the systemctl stand-in lists; null: no systemctl
        bool found;
        const char* init;
        const char* systemctl;
    } rows[] = {
        {"init script wins over systemd", true, "apparmor.service enabled\n", true, "/etc/init.d/apparmor", ""},
        {"systemctl lists the unit", false, "AppArmor.Service enabled\n", true, "", "/bin/systemctl"},
        {"systemctl without the unit", false, "ssh.service enabled\n", false, "", ""},
        {"neither", false, nullptr, false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox().overlay("/usr/bin").run([&] {
            ::mkdir("/etc/apparmor.d/abstractions", 0755);
            ::unlink("/etc/init.d/apparmor");
            if (row.initScript)
                vexo::test::installRecorder("/etc/init.d/apparmor", kInitLog);
            ::unlink("/bin/systemctl");
            if (row.units != nullptr) {
                writeWhole("/bin/systemctl", std::string("#!/bin/sh\nprintf '") + row.units + "'\n");
                ::chmod("/bin/systemctl", 0755);
            }
            std::string dir = "unset";
            std::string init = "unset";
            std::string systemctl = "unset";
            EXPECT_EQ(vexo::GetAppArmorInfo(dir, init, systemctl), row.found);
            if (row.found) {
                EXPECT_EQ(dir, "/etc/apparmor.d/abstractions/");
                EXPECT_EQ(init, row.init);
                EXPECT_EQ(systemctl, row.systemctl);
            } else {
                EXPECT_EQ(dir + init + systemctl, "unsetunsetunset");
            }
        });
    }
}

}  // namespace
