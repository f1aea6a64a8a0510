// What scripts/build's package install (scripts/lib/install-packages) does
// to a machine, on a real install: in a sandbox with its own /etc, /var
// (the package database among it) and /usr, and no network, nscd's .deb
// (a systemd unit and an init script; scripts/build keeps it in the build
// tree) goes in as scripts/build puts the missing packages in. Nothing the
// sandbox had enabled at boot changes, nothing new is enabled, no package
// goes, no service starts, and the one apt-get command takes out again
// what came in; an install that would remove a package is refused before
// anything is installed.
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vexo::test::runTool;
using vexo::test::Sandbox;

const char* const kPolicy = "/usr/sbin/policy-rc.d";

// What starts at boot: unit links (not masks) and SysV start links.
std::set<std::string> bootLinks()
{
    std::set<std::string> links;
    for (const char* dir : {"/etc/systemd/system", "/etc/systemd/user"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_symlink() && fs::read_symlink(it->path()) != "/dev/null")
                links.insert(it->path().string() + " -> " + fs::read_symlink(it->path()).string());
    }
    for (const char* level : {"1", "2", "3", "4", "5", "S"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(std::string("/etc/rc") + level + ".d", ec))
            if (entry.path().filename().string().starts_with("S"))
                links.insert(entry.path().string());
    }
    return links;
}

// Every package dpkg holds for installed.
std::set<std::string> installedPackages()
{
    const auto listed = runTool({"dpkg-query", "-W", "-f", "${db:Status-Abbrev} ${Package}\\n"}, "", false);
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string status, name; lines >> status >> name;)
        if (status == "ii")
            names.insert(name);
    return names;
}

std::string enabledState(const std::string& unit)
{
    std::string state = runTool({"systemctl", "--root=/", "is-enabled", unit}, "", false).output;
    state.erase(std::remove(state.begin(), state.end(), '\n'), state.end());
    return state;
}

std::vector<std::string> without(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::vector<std::string> left;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(left));
    return left;
}

// The install as scripts/build runs it, from the source tree.
vexo::test::ToolResult installPackages(const std::string& what)
{
    const std::string script = vexo::test::sourcePath("scripts/lib/install-packages");
    return runTool({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", vexo::test::sourceDir(), script, what});
}

std::string keptDeb(const std::string& package)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(vexo::test::buildPath("install-debs"), ec))
        if (entry.path().filename().string().starts_with(package + "_"))
            return entry.path().string();
    return {};
}

// No maintainer script may stop or start a process: the sandbox shares
// the host's processes.
void layPolicy()
{
    std::ofstream(kPolicy) << "#!/bin/sh\nexit 101\n";
    ASSERT_EQ(::chmod(kPolicy, 0755), 0);
}

// Takes nscd (and the package an earlier install made to hold the build's
// packages) out of the sandbox's package database under that policy
// (left in place with `ownPolicy`, else the install lays its own), and
// has rpcbind enabled at boot, by unit and by start link, as a host may.
void prepare(bool ownPolicy)
{
    layPolicy();
    // Held in their own right, no package goes with the earlier holder.
    std::vector<std::string> markManual = {"apt-mark", "manual"};
    for (const std::string& name : installedPackages())
        markManual.push_back(name);
    const auto marked = runTool(markManual);
    ASSERT_EQ(marked.exitCode, 0) << marked.output;
    const auto purged = runTool({"dpkg", "--purge", "--force-depends", "tolvenor-build-deps", "nscd"});
    ASSERT_EQ(purged.exitCode, 0) << purged.output;
    if (!ownPolicy) {
        ASSERT_EQ(::unlink(kPolicy), 0);
    }
    const auto enabled = runTool({"systemctl", "--root=/", "enable", "rpcbind.service"});
    ASSERT_EQ(enabled.exitCode, 0) << enabled.output;
    ::unlink("/etc/rcS.d/K01rpcbind");
    ::symlink("../init.d/rpcbind", "/etc/rcS.d/S01rpcbind");
    ASSERT_EQ(enabledState("rpcbind.service"), "enabled");
}

TEST(PackageInstall, NewServerStaysOffAtBootAndNothingGoes)
{
    const std::string deb = keptDeb("nscd");
    ASSERT_FALSE(deb.empty()) << "no nscd .deb in " << vexo::test::buildPath("install-debs") << " (scripts/build)";
    Sandbox().overlay("/usr").privateNetwork().run([&] {
        prepare(false);
        const std::set<std::string> linksBefore = bootLinks();
        const std::set<std::string> packagesBefore = installedPackages();
        ASSERT_EQ(packagesBefore.count("nscd"), 0u);

        const auto installed = installPackages(deb);
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
        EXPECT_NE(installed.output.find("left off at boot, as before the install: nscd"), std::string::npos)
            << installed.output;

        const std::set<std::string> packagesAfter = installedPackages();
        EXPECT_EQ(without(packagesAfter, packagesBefore),
                  (std::vector<std::string>{"nscd", "tolvenor-build-deps"}));
        EXPECT_EQ(without(packagesBefore, packagesAfter), std::vector<std::string>{}) << "a package was removed";
        EXPECT_EQ(without(bootLinks(), linksBefore), std::vector<std::string>{}) << "enabled at boot by the install";
        EXPECT_EQ(without(linksBefore, bootLinks()), std::vector<std::string>{}) << "disabled though it was enabled";
        EXPECT_EQ(enabledState("nscd.service"), "disabled");
        EXPECT_EQ(enabledState("rpcbind.service"), "enabled");
        struct stat st {};
        EXPECT_EQ(::lstat("/etc/rc2.d/K01nscd", &st), 0) << "the init script is not disabled as update-rc.d does";
        EXPECT_NE(::lstat(kPolicy, &st), 0) << "the install's own policy-rc.d was left behind";

        // What came in goes again, and nothing else.
        layPolicy();
        const auto removed = runTool({"apt-get", "purge", "-y", "-qq", "--autoremove", "tolvenor-build-deps"});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        EXPECT_EQ(installedPackages(), packagesBefore);
        ::unlink(kPolicy);
    });
}

// A package that conflicts with one the sandbox has: apt would remove that
// one, so nothing is installed, and the refusal names it.
TEST(PackageInstall, InstallThatWouldRemoveAPackageIsRefused)
{
    Sandbox().overlay("/usr").privateNetwork().run([&] {
        prepare(true);
        ASSERT_EQ(::mkdir("/tmp/conflict-probe", 0755), 0);
        ASSERT_EQ(::mkdir("/tmp/conflict-probe/DEBIAN", 0755), 0);
        std::ofstream("/tmp/conflict-probe/DEBIAN/control")
            << "Package: vexo-conflict-probe\nVersion: 1\nArchitecture: all\nMaintainer: Tests <tests@example.test>\n"
               "Conflicts: rpcbind\nDescription: conflicts with rpcbind\n";
        const auto built = runTool({"dpkg-deb", "--build", "/tmp/conflict-probe", "/tmp/conflict-probe.deb"});
        ASSERT_EQ(built.exitCode, 0) << built.output;
        const std::set<std::string> packagesBefore = installedPackages();
        const std::set<std::string> linksBefore = bootLinks();

        const auto refused = installPackages("/tmp/conflict-probe.deb");
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("would remove rpcbind from this machine; nothing was installed"),
                  std::string::npos)
            << refused.output;
        EXPECT_EQ(installedPackages(), packagesBefore);
        EXPECT_EQ(bootLinks(), linksBefore);
    });
}

}  // namespace
