// What scripts/build's package install (scripts/lib/install-packages) does
// to a machine, on a real install: in a sandbox with its own /etc, /var
// (the package database among it) and /usr, and no network, nscd's .deb
// (a systemd unit and an init script; scripts/build keeps it in the build
// tree) goes in as scripts/build puts the missing packages in. Nothing the
// sandbox had enabled at boot changes, nothing new is enabled, no package
// goes, no service starts, and the one apt-get command takes out again
// what came in; an install that would remove a package is refused before
// anything is installed. A package of the test's own, whose maintainer
// script cuts the install short and enables its init script at boot,
// shows that a cut install is finished or undone.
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
const char* const kState = "/var/lib/tolvenor-build-deps";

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

// The install as scripts/build runs it, from the source tree, in a
// session of its own whose id is in /tmp/vexo-install.pid (a signal to its
// process group reaches the install and apt, and not this test). The
// runlevel is a booted host's: invoke-rc.d finds none in the sandbox and
// would start nothing, policy or not.
vexo::test::ToolResult installPackages(const std::string& what)
{
    const std::string script = vexo::test::sourcePath("scripts/lib/install-packages");
    return runTool({"env", "RUNLEVEL=2", "setsid", "-w", "/bin/sh", "-c", "echo $$ > /tmp/vexo-install.pid && cd \"$1\" && exec \"$2\" \"$3\"",
                    "sh", vexo::test::sourceDir(), script, what});
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string query(const std::string& format, const std::string& package)
{
    return runTool({"dpkg-query", "-W", "-f", format, package}, "", false).output;
}

// A package at `dir`.deb from a control file and its files.
void buildDeb(const std::string& dir, const std::string& control,
              const std::vector<std::pair<std::string, std::string>>& executables = {})
{
    fs::create_directories(dir + "/DEBIAN");
    std::ofstream(dir + "/DEBIAN/control") << control;
    for (const auto& [path, text] : executables) {
        fs::create_directories(fs::path(dir + path).parent_path());
        std::ofstream(dir + path) << text;
        ASSERT_EQ(::chmod((dir + path).c_str(), 0755), 0);
    }
    const auto built = runTool({"dpkg-deb", "--build", "--root-owner-group", dir, dir + ".deb"});
    ASSERT_EQ(built.exitCode, 0) << built.output;
}

// vexo-probe 1: an init script that leaves /tmp/vexo-probe.started when it
// starts, and a postinst that first does to the install what
// /tmp/vexo-probe.cut says (once): KILL kills it, apt and dpkg; HUP is
// sent to the install alone, TERM-group and INT to its process group.
// dpkg goes on a moment after the signal: the postinst enables the init
// script at boot and starts it as a package does.
void buildProbe()
{
    const std::string init =
        "#!/bin/sh\n### BEGIN INIT INFO\n# Provides: vexo-probe\n# Required-Start:\n# Required-Stop:\n"
        "# Default-Start: 2 3 4 5\n# Default-Stop: 0 1 6\n# Short-Description: leaves a mark\n### END INIT INFO\n"
        "[ \"$1\" = start ] && touch /tmp/vexo-probe.started\nexit 0\n";
    const std::string postinst = R"(#!/bin/sh
set -e
cut=$(cat /tmp/vexo-probe.cut 2>/dev/null || true)
rm -f /tmp/vexo-probe.cut
install=$(cat /tmp/vexo-install.pid)
case $cut in
  KILL)
    pids=$install p=$PPID
    while [ "$p" != "$install" ] && [ "$p" -gt 1 ]; do
      pids="$pids $p"
      p=$(cut -d' ' -f4 /proc/$p/stat)
    done
    kill -KILL $pids ;;
  HUP) kill -s HUP $install ;;
  TERM-group) kill -s TERM -- -$install ;;
  INT) kill -s INT -- -$install ;;
esac
[ -z "$cut" ] || sleep 1
update-rc.d vexo-probe defaults >/dev/null
invoke-rc.d vexo-probe start || true
)";
    buildDeb("/tmp/vexo-probe",
             "Package: vexo-probe\nVersion: 1\nArchitecture: all\nMaintainer: Tests <tests@example.test>\n"
             "Description: an init script that leaves a mark\n",
             {{"/etc/init.d/vexo-probe", init}, {"/DEBIAN/postinst", postinst}});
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

        // What came in goes again, and nothing else: the README's command.
        layPolicy();
        const auto removed =
            runTool({"/bin/sh", "-c", "apt-get purge -y -qq $(cat /var/lib/tolvenor-build-deps/new-packages)"});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        EXPECT_EQ(installedPackages(), packagesBefore);
        ::unlink(kPolicy);
    });
}

// An install of vexo-probe, cut short or not, over a host as the row has
// it: when it is done (for a killed install, once the next run repaired
// it), the policy is the host's own or none, nothing new starts at boot,
// vexo-probe never started, the package is configured and the holder
// holds it above the version before.
struct CutRow {
    const char* name;
    const char* cut;            // what the postinst does to the install ("" nothing; tornJournal: an earlier
                                // install left its policy and a journal without its end)
    bool hostPolicy;            // the host has a policy-rc.d of its own
    const char* earlierHolder;  // the version of a holder installed before, holding rpcbind ("" none)
    int status;                 // the install's exit status (-1: killed)
    const char* earlierProbe;   // the version of vexo-probe (no scripts) installed before ("" none)
};

void PrintTo(const CutRow& row, std::ostream* os)
{
    *os << row.name;
}

class PackageInstallCut : public testing::TestWithParam<CutRow> {};

TEST_P(PackageInstallCut, HostIsAsBeforeButForThePackage)
{
    const CutRow& row = GetParam();
    Sandbox().overlay("/usr").privateNetwork().run([&] {
        prepare(true);
        const std::string hostPolicy = "#!/bin/sh\n# the host's own\nexit 101\n";
        if (row.hostPolicy)
            std::ofstream(kPolicy, std::ios::trunc) << hostPolicy;
        else
            ASSERT_EQ(::unlink(kPolicy), 0);
        // What the host had before, with no maintainer scripts.
        const auto had = [](const std::string& dir, const std::string& control) {
            buildDeb(dir, control + "Architecture: all\nMaintainer: Tests <tests@example.test>\n");
            const auto installed = runTool({"dpkg", "-i", dir + ".deb"});
            ASSERT_EQ(installed.exitCode, 0) << installed.output;
        };
        const std::string earlier = row.earlierHolder;
        if (!earlier.empty())
            had("/tmp/earlier-holder", "Package: tolvenor-build-deps\nVersion: " + earlier +
                                           "\nDepends: rpcbind\nDescription: an earlier holder\n");
        const std::string earlierProbe = row.earlierProbe;
        if (!earlierProbe.empty())
            had("/tmp/earlier-probe",
                "Package: vexo-probe\nVersion: " + earlierProbe + "\nDescription: an earlier vexo-probe\n");
        buildProbe();
        const std::string cut = row.cut;
        if (cut == "tornJournal") {
            // An earlier install's, cut before its snapshot was whole.
            fs::create_directories(kState);
            std::ofstream(std::string(kState) + "/journal") << "new vexo-other\nlink /etc/rc2.d/S01vexo-other\n";
            std::ofstream(kPolicy) << "#!/bin/sh\n# scripts/lib/install-packages: no service starts while it installs\n"
                                      "exit 101\n";
        } else if (!cut.empty()) {
            std::ofstream("/tmp/vexo-probe.cut") << cut;
        }
        const std::set<std::string> linksBefore = bootLinks();

        const auto installed = installPackages("/tmp/vexo-probe.deb");
        EXPECT_EQ(installed.exitCode, row.status) << installed.output;
        EXPECT_EQ(installed.output.find("retrying"), std::string::npos) << installed.output;
        if (cut == "tornJournal") {
            EXPECT_NE(installed.output.find("scripts/build: an earlier install was cut short; undone: its "
                                            "/usr/sbin/policy-rc.d removed; no whole record of the boot links "
                                            "before it, so none turned off\n"),
                      std::string::npos)
                << installed.output;
        }
        if (cut == "KILL") {
            // What scripts/build runs first as root, every time.
            const auto repaired =
                runTool({vexo::test::sourcePath("scripts/lib/install-packages"), "--repair"});
            EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
            EXPECT_NE(repaired.output.find("scripts/build: an earlier install was cut short; undone: "
                                           "dpkg --configure -a completed; its /usr/sbin/policy-rc.d removed; "
                                           "left off at boot, as before the install: vexo-probe\n"),
                      std::string::npos)
                << repaired.output;
        } else {
            EXPECT_NE(installed.output.find("scripts/build: left off at boot, as before the install: vexo-probe\n"),
                      std::string::npos)
                << installed.output;
        }

        struct stat st {};
        if (row.hostPolicy)
            EXPECT_EQ(readFile(kPolicy), hostPolicy) << "the host's own policy-rc.d changed";
        else
            EXPECT_NE(::lstat(kPolicy, &st), 0) << "the install's own policy-rc.d was left behind";
        EXPECT_EQ(without(bootLinks(), linksBefore), std::vector<std::string>{}) << "enabled at boot by the install";
        EXPECT_EQ(without(linksBefore, bootLinks()), std::vector<std::string>{}) << "disabled though it was enabled";
        EXPECT_EQ(::lstat("/tmp/vexo-probe.started", &st), -1) << "vexo-probe was started";
        EXPECT_EQ(query("${db:Status-Abbrev}", "vexo-probe"), "ii ");
        EXPECT_EQ(query("${db:Status-Abbrev}", "tolvenor-build-deps"), "ii ");
        EXPECT_NE(::lstat((std::string(kState) + "/journal").c_str(), &st), 0) << "the journal stayed";
        const std::string cameIn = readFile(std::string(kState) + "/new-packages");
        EXPECT_NE(cameIn.find("tolvenor-build-deps\n"), std::string::npos) << cameIn;
        if (earlierProbe.empty()) {
            EXPECT_NE(cameIn.find("vexo-probe\n"), std::string::npos) << cameIn;
        } else {
            EXPECT_EQ(cameIn.find("vexo-probe\n"), std::string::npos) << "the host had it: " << cameIn;
            EXPECT_NE(installed.output.find("scripts/build: also upgrades: vexo-probe " + earlierProbe +
                                            " \u2192 1\n"),
                      std::string::npos)
                << installed.output;
        }

        const std::string depends = query("${Depends}", "tolvenor-build-deps");
        EXPECT_NE(depends.find("vexo-probe"), std::string::npos) << depends;
        if (!earlier.empty()) {
            EXPECT_NE(depends.find("rpcbind"), std::string::npos) << "not carried over: " << depends;
            const std::string version = query("${Version}", "tolvenor-build-deps");
            EXPECT_EQ(runTool({"dpkg", "--compare-versions", version, "gt", earlier}).exitCode, 0) << version;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageInstallCut,
    testing::Values(CutRow{"killedMidDpkg", "KILL", false, "", -1, ""},
                    CutRow{"hangUp", "HUP", false, "", 129, ""},
                    CutRow{"termToItsGroup", "TERM-group", false, "", 143, ""},
                    CutRow{"interrupted", "INT", false, "", 130, ""},
                    CutRow{"hostsOwnPolicy", "", true, "", 0, ""},
                    CutRow{"earlierHolderCarriedOver", "", false, "1.1000", 0, ""},
                    CutRow{"holderNewerThanTheClock", "", false, "1.99999999999", 0, ""},
                    CutRow{"upgradeNamed", "", false, "", 0, "0"},
                    CutRow{"tornJournal", "tornJournal", false, "", 0, ""}),
    [](const testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

// A package that conflicts with one the sandbox has: apt would remove that
// one, so nothing is installed, and the refusal names it. Nothing of the
// install is left for the next scripts/build to undo.
TEST(PackageInstall, InstallThatWouldRemoveAPackageIsRefused)
{
    Sandbox().overlay("/usr").privateNetwork().run([&] {
        prepare(false);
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
        struct stat st {};
        EXPECT_NE(::lstat(kPolicy, &st), 0) << "the refused install laid a policy-rc.d";
        EXPECT_NE(::lstat((std::string(kState) + "/journal").c_str(), &st), 0) << "the refused install left a journal";
        const auto repaired = runTool({vexo::test::sourcePath("scripts/lib/install-packages"), "--repair"});
        EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
        EXPECT_EQ(repaired.output, "") << "scripts/build found something to undo";
    });
}

}  // namespace
