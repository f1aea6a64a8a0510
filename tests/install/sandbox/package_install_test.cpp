// What scripts/build's package install (scripts/lib/install-packages) does
// to a machine, on a real install: in a sandbox with its own /etc, /var
// (the package database among it) and /usr, and no network, nscd's .deb
// (a systemd unit and an init script; scripts/build keeps it in the build
// tree) goes in as scripts/build puts the missing packages in. Nothing the
// sandbox had enabled at boot changes, nothing new is enabled, no package
// goes, no service starts, and the one apt-get command takes out again
// what came in; an install that would remove a package is refused before
// anything is installed. A package of the test's own, whose maintainer
// script cuts the install short (or fails, or has a second run repair
// meanwhile) and enables its init script at boot, shows that a cut
// install is finished or undone, one install at a time, and that another
// package manager holding dpkg's lock is waited for and left alone. Each
// sandbox starts from the state it means to test, whatever the host's own
// install left in /var/lib/tolvenor-build-deps.
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kInstallOutput = "/tmp/vexo-install.out";

// The install as scripts/build runs it, from the source tree (though not
// under scripts/build: its lines name scripts/lib/install-packages), in a
// session of its own whose id is in /tmp/vexo-install.pid (a signal to its
// process group reaches the install and apt, and not this test). The
// runlevel is a booted host's: invoke-rc.d finds none in the sandbox and
// would start nothing, policy or not. With `toFile` its output goes to
// kInstallOutput as it comes (another package's script reads it there).
vexo::test::ToolResult installPackages(const std::string& what, bool toFile = false)
{
    const std::string script = vexo::test::sourcePath("scripts/lib/install-packages");
    const std::string output = toFile ? " > " + kInstallOutput + " 2>&1" : "";
    auto result = runTool({"env", "RUNLEVEL=2", "setsid", "-w", "/bin/sh", "-c",
                           "echo $$ > /tmp/vexo-install.pid && cd \"$1\" && exec \"$2\" \"$3\"" + output, "sh",
                           vexo::test::sourceDir(), script, what});
    if (toFile)
        result.output = readFile(kInstallOutput);
    return result;
}

// What scripts/build runs first as root, every time.
vexo::test::ToolResult repairInstall()
{
    return runTool({"env", "RUNLEVEL=2", vexo::test::sourcePath("scripts/lib/install-packages"), "--repair"});
}

bool fileAppears(const std::string& path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    struct stat st {};
    while (::lstat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string query(const std::string& format, const std::string& package)
{
    return runTool({"dpkg-query", "-W", "-f", format, package}, "", false).output;
}

// A package at `dir`.deb from a control file and its files (executables,
// and conffiles, which it keeps when removed).
void buildDeb(const std::string& dir, const std::string& control,
              const std::vector<std::pair<std::string, std::string>>& executables = {},
              const std::vector<std::pair<std::string, std::string>>& conffiles = {})
{
    fs::create_directories(dir + "/DEBIAN");
    std::ofstream(dir + "/DEBIAN/control") << control;
    for (const auto& [path, text] : executables) {
        fs::create_directories(fs::path(dir + path).parent_path());
        std::ofstream(dir + path) << text;
        ASSERT_EQ(::chmod((dir + path).c_str(), 0755), 0);
    }
    std::ofstream listed(dir + "/DEBIAN/conffiles");
    for (const auto& [path, text] : conffiles) {
        fs::create_directories(fs::path(dir + path).parent_path());
        std::ofstream(dir + path) << text;
        listed << path << "\n";
    }
    listed.close();
    if (conffiles.empty())
        fs::remove(dir + "/DEBIAN/conffiles");
    const auto built = runTool({"dpkg-deb", "--build", "--root-owner-group", dir, dir + ".deb"});
    ASSERT_EQ(built.exitCode, 0) << built.output;
}

// An init script that leaves /tmp/NAME.started when it starts.
std::string markingInitScript(const std::string& name)
{
    return "#!/bin/sh\n### BEGIN INIT INFO\n# Provides: " + name +
           "\n# Required-Start:\n# Required-Stop:\n# Default-Start: 2 3 4 5\n# Default-Stop: 0 1 6\n"
           "# Short-Description: leaves a mark\n### END INIT INFO\n[ \"$1\" = start ] && touch /tmp/" +
           name + ".started\nexit 0\n";
}

// vexo-probe 1: an init script that leaves /tmp/vexo-probe.started when it
// starts, and a postinst that first does to the install what the first
// line of /tmp/vexo-probe.cut says (once): KILL kills it, apt and dpkg;
// KILL-apt kills it and apt, and dpkg goes on; HUP is sent to the install
// alone, TERM-group and INT to its process group. With REPAIR and KILL-apt
// the repair named on the file's second line (a second scripts/build) is
// started meanwhile, and the postinst goes on once that says it waits, or
// has ended. dpkg goes on a moment later: the postinst enables the init
// script at boot and starts it as a package does, then fails while
// /tmp/vexo-probe.fail is there.
void buildProbe()
{
    const std::string postinst = R"(#!/bin/sh
set -e
cut=$(head -n 1 /tmp/vexo-probe.cut 2>/dev/null || true)
repair=$(sed -n 2p /tmp/vexo-probe.cut 2>/dev/null || true)
rm -f /tmp/vexo-probe.cut
install=$(cat /tmp/vexo-install.pid)
case $cut in
  KILL|KILL-apt)
    pids=$install p=$PPID
    [ "$cut" = KILL ] || p=$(cut -d' ' -f4 /proc/$p/stat)
    while [ "$p" != "$install" ] && [ "$p" -gt 1 ]; do
      pids="$pids $p"
      p=$(cut -d' ' -f4 /proc/$p/stat)
    done
    kill -KILL $pids ;;
  HUP) kill -s HUP $install ;;
  TERM-group) kill -s TERM -- -$install ;;
  INT) kill -s INT -- -$install ;;
esac
case $cut in
  REPAIR|KILL-apt)
    (setsid env -i PATH="$PATH" RUNLEVEL=2 "$repair" --repair; echo $? > /tmp/vexo-repair.status) \
      </dev/null >/tmp/vexo-repair.out 2>&1 &
    i=0
    until grep -q 'waiting for it to end' /tmp/vexo-repair.out 2>/dev/null || [ -e /tmp/vexo-repair.status ] || [ $i -ge 300 ]; do
      sleep 0.1
      i=$((i + 1))
    done ;;
esac
[ -z "$cut" ] || sleep 1
update-rc.d vexo-probe defaults >/dev/null
invoke-rc.d vexo-probe start || true
[ ! -e /tmp/vexo-probe.fail ]
)";
    buildDeb("/tmp/vexo-probe",
             "Package: vexo-probe\nVersion: 1\nArchitecture: all\nMaintainer: Tests <tests@example.test>\n"
             "Description: an init script that leaves a mark\n",
             {{"/etc/init.d/vexo-probe", markingInitScript("vexo-probe")}, {"/DEBIAN/postinst", postinst}});
}

// vexo-other, which another package manager installs: its postinst holds
// dpkg's lock until the install says it waits for it (at most 30 s), then
// enables and starts its init script, with nothing of the install's in its
// way.
void buildOther()
{
    const std::string postinst = "#!/bin/sh\ntouch /tmp/vexo-other.running\ni=0\n"
                                 "until grep -q \"holds dpkg's lock\" " + kInstallOutput + " 2>/dev/null" +
                                 " || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                 "update-rc.d vexo-other defaults >/dev/null\ninvoke-rc.d vexo-other start\n";
    buildDeb("/tmp/vexo-other",
             "Package: vexo-other\nVersion: 1\nArchitecture: all\nMaintainer: Tests <tests@example.test>\n"
             "Description: another package manager's package\n",
             {{"/etc/init.d/vexo-other", markingInitScript("vexo-other")}, {"/DEBIAN/postinst", postinst}});
}

// `dpkg -i` of vexo-other, under way: its pid once its postinst runs.
pid_t startOtherDpkg()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int log = ::open("/tmp/vexo-other.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl("/usr/bin/env", "env", "RUNLEVEL=2", "dpkg", "-i", "/tmp/vexo-other.deb", nullptr);
        ::_exit(127);
    }
    EXPECT_TRUE(fileAppears("/tmp/vexo-other.running", std::chrono::seconds(30))) << readFile("/tmp/vexo-other.log");
    return pid;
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
// packages, with its list and anything else of it) out of the sandbox
// under that policy (left in place with `ownPolicy`, else the install lays
// its own), and has rpcbind enabled at boot, by unit and by start link, as
// a host may.
void prepare(bool ownPolicy)
{
    layPolicy();
    const auto purged = runTool({"dpkg", "--purge", "--force-depends", "tolvenor-build-deps", "nscd"});
    ASSERT_EQ(purged.exitCode, 0) << purged.output;
    fs::remove_all(kState);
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

const char* const kOwnPolicy =
    "#!/bin/sh\n# scripts/lib/install-packages: no service starts while it installs\nexit 101\n";

// Every pattern (a regular expression) matches a whole line of `output`.
void expectLines(const std::string& output, const std::vector<std::string>& patterns, const char* whose)
{
    for (const auto& pattern : patterns) {
        const std::regex wanted(pattern);
        std::istringstream lines(output);
        bool found = false;
        for (std::string line; !found && std::getline(lines, line);)
            found = std::regex_match(line, wanted);
        EXPECT_TRUE(found) << whose << " has no line matching\n  " << pattern << "\n" << output;
    }
}

const char* const kLeftOff = "scripts/lib/install-packages: left off at boot, as before the install: vexo-probe";
const char* const kRepaired = "scripts/lib/install-packages: an earlier install was cut short; undone: dpkg --configure -a "
                              "completed; its /usr/sbin/policy-rc.d removed; left off at boot, as before the "
                              "install: vexo-probe";
// What a killed run left: its temporary folder among it.
const std::string kRepairedKilled = kRepaired + std::string("; its temporary folder /var/lib/tolvenor-build-deps/work removed");
const char* const kStays = R"(; not done: dpkg --configure -a failed \(above\); its /usr/sbin/policy-rc.d and )"
                           R"(its journal stay, so nothing of it starts; run scripts/build as root again once )"
                           "that is mended";

// An install of vexo-probe, cut short or not, over a host as the row has
// it: when it is done (for a killed install, once the next run repaired
// it), the policy is the host's own or none, nothing new starts at boot
// but what others enabled, vexo-probe never started, the package is
// configured and the holder holds it above the version before.
struct CutRow {
    const char* name;
    const char* cut = "";       // what the postinst does to the install (buildProbe; "" nothing), or
                                // tornJournal: an earlier install left its policy and a journal without its end
    bool hostPolicy = false;    // the host has a policy-rc.d of its own
    const char* earlierHolder = "";  // the version of a holder installed before, holding rpcbind, with its
                                     // list ("" none)
    int status = 0;             // the install's exit status (-1: killed)
    const char* earlierProbe = "";   // the version of vexo-probe (no scripts) installed before ("" none)
    bool probeRemoved = false;  // ... and removed since, with its configuration kept (rc)
    bool fails = false;         // the postinst fails (until `after` mends it)
    bool otherDpkg = false;     // another dpkg holds the lock when the install starts, and lets go
    bool listBlocked = false;   // the undo cannot write the list of what came in (a full disk, say)
    // Then: "" nothing; "byHand": a unit enabled by hand, the policy torn
    // as by a power cut, and the next run's repair; "failing": the repair
    // while the postinst fails, and once it no longer does; "meanwhile":
    // the repair the postinst started (cut); "unblocked": the list made
    // writable, and the repair.
    const char* after = "";
    std::vector<std::string> said = {kLeftOff};  // lines of the install's output
    std::vector<std::string> repairSaid = {};    // lines of the (last) repair's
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
        const auto had = [](const std::string& dir, const std::string& control,
                            const std::vector<std::pair<std::string, std::string>>& conffiles = {}) {
            buildDeb(dir, control + "Architecture: all\nMaintainer: Tests <tests@example.test>\n", {}, conffiles);
            const auto installed = runTool({"dpkg", "-i", dir + ".deb"});
            ASSERT_EQ(installed.exitCode, 0) << installed.output;
        };
        const std::string earlier = row.earlierHolder;
        if (!earlier.empty()) {
            had("/tmp/earlier-holder", "Package: tolvenor-build-deps\nVersion: " + earlier +
                                           "\nDepends: rpcbind\nDescription: an earlier holder\n");
            // Its list: rpcbind came in with it; vexo-gone too, purged since.
            fs::create_directories(kState);
            std::ofstream(std::string(kState) + "/new-packages") << "rpcbind\ntolvenor-build-deps\nvexo-gone\n";
        }
        const std::string earlierProbe = row.earlierProbe;
        if (!earlierProbe.empty())
            had("/tmp/earlier-probe", "Package: vexo-probe\nVersion: " + earlierProbe +
                                          "\nDescription: an earlier vexo-probe\n",
                {{"/etc/vexo-probe.conf", "kept\n"}});
        if (row.probeRemoved) {
            ASSERT_EQ(runTool({"dpkg", "--remove", "vexo-probe"}).exitCode, 0);
            ASSERT_EQ(query("${db:Status-Abbrev}", "vexo-probe"), "rc ");
        }
        buildProbe();
        const std::string cut = row.cut;
        const std::string script = vexo::test::sourcePath("scripts/lib/install-packages");
        if (cut == "tornJournal") {
            // An earlier install's, cut before its snapshot was whole.
            fs::create_directories(kState);
            std::ofstream(std::string(kState) + "/journal") << "new vexo-other\nlink /etc/rc2.d/S01vexo-other\n";
            std::ofstream(kPolicy) << kOwnPolicy;
        } else if (!cut.empty()) {
            std::ofstream("/tmp/vexo-probe.cut") << cut << "\n" << script << "\n";
        }
        if (row.fails)
            std::ofstream("/tmp/vexo-probe.fail") << "";
        const std::string listBlock = std::string(kState) + "/new-packages.new";
        if (row.listBlocked)
            fs::create_directories(listBlock);
        const std::set<std::string> linksBefore = bootLinks();
        // Links others made meanwhile: they stay.
        std::set<std::string> others;
        pid_t other = -1;
        if (row.otherDpkg) {
            buildOther();
            other = startOtherDpkg();
        }

        const auto installed = installPackages("/tmp/vexo-probe.deb", row.otherDpkg);
        EXPECT_EQ(installed.exitCode, row.status) << installed.output;
        EXPECT_EQ(installed.output.find("package lists again"), std::string::npos) << installed.output;
        expectLines(installed.output, row.said, "the install's output");
        struct stat st {};
        if (other > 0) {
            int waited = 0;
            EXPECT_EQ(::waitpid(other, &waited, 0), other);
            EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << readFile("/tmp/vexo-other.log");
            expectLines(installed.output,
                        {R"(scripts/lib/install-packages: another package manager holds dpkg's lock \(pid \d+: dpkg\); )"
                         R"(waiting for it to end \(at most 15 minutes\))"},
                        "the install's output");
            EXPECT_EQ(::lstat("/tmp/vexo-other.started", &st), 0) << "the other package was held back";
            for (const auto& link : without(bootLinks(), linksBefore))
                if (link.find("vexo-other") != std::string::npos)
                    others.insert(link);
            EXPECT_EQ(others.size(), 4u) << "the other package's start links";
        }

        const std::string after = row.after;
        vexo::test::ToolResult repaired;
        if (after == "byHand") {
            const auto beforeHand = bootLinks();
            std::ofstream("/etc/systemd/system/vexo-hand.service")
                << "[Unit]\nDescription=enabled by hand\n[Service]\nExecStart=/bin/true\n"
                   "[Install]\nWantedBy=multi-user.target\n";
            const auto enabled = runTool({"systemctl", "--root=/", "enable", "vexo-hand.service"});
            ASSERT_EQ(enabled.exitCode, 0) << enabled.output;
            for (const auto& link : without(bootLinks(), beforeHand))
                others.insert(link);
            ASSERT_FALSE(others.empty());
            ASSERT_EQ(::truncate(kPolicy, 0), 0);
        } else if (after == "failing") {
            EXPECT_EQ(readFile(kPolicy), kOwnPolicy) << "the policy went while dpkg's work was not done";
            EXPECT_EQ(::lstat((std::string(kState) + "/journal").c_str(), &st), 0) << "the journal went";
            const auto failed = repairInstall();
            EXPECT_EQ(failed.exitCode, 1) << failed.output;
            expectLines(failed.output, {std::string("scripts/lib/install-packages: an earlier install was cut short") + kStays},
                        "the failed repair's output");
            EXPECT_EQ(readFile(kPolicy), kOwnPolicy) << "the policy went while dpkg's work was not done";
            EXPECT_EQ(::lstat("/tmp/vexo-probe.started", &st), -1) << "vexo-probe was started";
            ASSERT_EQ(::unlink("/tmp/vexo-probe.fail"), 0);
        } else if (after == "unblocked") {
            EXPECT_EQ(::lstat((std::string(kState) + "/journal").c_str(), &st), 0) << "the journal went";
            ASSERT_EQ(::rmdir(listBlock.c_str()), 0);
        }
        if (after == "meanwhile") {
            EXPECT_TRUE(fileAppears("/tmp/vexo-repair.status", std::chrono::seconds(60)));
            repaired = {std::stoi("0" + readFile("/tmp/vexo-repair.status")), readFile("/tmp/vexo-repair.out")};
        } else if (!after.empty()) {
            repaired = repairInstall();
        }
        if (!after.empty()) {
            EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
            expectLines(repaired.output, row.repairSaid, "the repair's output");
        }
        if (cut == "REPAIR") {
            EXPECT_EQ(std::count(repaired.output.begin(), repaired.output.end(), '\n'), 1)
                << "the second run did more than wait: " << repaired.output;
        }

        if (row.hostPolicy)
            EXPECT_EQ(readFile(kPolicy), hostPolicy) << "the host's own policy-rc.d changed";
        else
            EXPECT_NE(::lstat(kPolicy, &st), 0) << "the install's own policy-rc.d was left behind";
        std::set<std::string> expected = linksBefore;
        expected.insert(others.begin(), others.end());
        EXPECT_EQ(without(bootLinks(), expected), std::vector<std::string>{}) << "enabled at boot by the install";
        EXPECT_EQ(without(expected, bootLinks()), std::vector<std::string>{}) << "disabled though it was enabled";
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
        }
        if (!earlierProbe.empty() && !row.probeRemoved) {
            EXPECT_NE(installed.output.find("scripts/lib/install-packages: also upgrades: vexo-probe " + earlierProbe +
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
            // The earlier install's packages stay, and stay listed; one gone since drops out.
            EXPECT_EQ(query("${db:Status-Abbrev}", "rpcbind"), "ii ");
            EXPECT_NE(cameIn.find("rpcbind\n"), std::string::npos) << cameIn;
            EXPECT_EQ(cameIn.find("vexo-gone"), std::string::npos) << cameIn;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageInstallCut,
    testing::Values(
        // Then a unit enabled by hand, the administrator's, which the repair
        // leaves; and the policy torn as by a power cut, which the repair lays
        // whole again before dpkg goes on.
        CutRow{.name = "killedMidDpkg", .cut = "KILL", .status = -1, .after = "byHand", .said = {},
               .repairSaid = {kRepairedKilled}},
        // Its apt killed too, dpkg goes on alone: the repair waits for it.
        CutRow{.name = "orphanedDpkg", .cut = "KILL-apt", .status = -1, .after = "meanwhile", .said = {},
               .repairSaid = {R"(scripts/lib/install-packages: another package manager holds dpkg's lock \(pid \d+: dpkg\); )"
                              R"(waiting for it to end \(at most 15 minutes\))",
                              "scripts/lib/install-packages: an earlier install was cut short; undone: (dpkg --configure -a "
                              "completed; )?its /usr/sbin/policy-rc.d removed; left off at boot, as before the "
                              "install: vexo-probe; its temporary folder /var/lib/tolvenor-build-deps/work "
                              "removed"}},
        CutRow{.name = "hangUp", .cut = "HUP", .status = 129},
        CutRow{.name = "termToItsGroup", .cut = "TERM-group", .status = 143},
        CutRow{.name = "interrupted", .cut = "INT", .status = 130},
        // A second scripts/build while the install is in its postinst waits for it, and undoes nothing.
        CutRow{.name = "secondRunMeanwhile", .cut = "REPAIR", .after = "meanwhile",
               .repairSaid = {R"(scripts/lib/install-packages: another install is running \(pid \d+, from .+\); )"
                              R"(waiting for it to end \(at most 15 minutes\))"}},
        CutRow{.name = "otherDpkgHoldsTheLock", .otherDpkg = true},
        // dpkg's work cannot be done: the policy and the journal stay until a run can.
        CutRow{.name = "failingPostinst", .status = 100, .fails = true, .after = "failing",
               .said = {kLeftOff + std::string(kStays)},
               .repairSaid = {"scripts/lib/install-packages: an earlier install was cut short; undone: dpkg --configure -a "
                              "completed; its /usr/sbin/policy-rc.d removed"}},
        // The undo goes on past a step that fails, names it, and keeps the journal for the next run.
        CutRow{.name = "undoStepFails", .status = 1, .listBlocked = true, .after = "unblocked",
               .said = {kLeftOff + std::string("; not done: /var/lib/tolvenor-build-deps/new-packages not "
                                               "written; its journal stays; run scripts/build as root again "
                                               "once that is mended")},
               .repairSaid = {"scripts/lib/install-packages: an earlier install was cut short; undone: its journal removed"}},
        CutRow{.name = "hostsOwnPolicy", .hostPolicy = true},
        CutRow{.name = "earlierHolderCarriedOver", .earlierHolder = "1.1000"},
        CutRow{.name = "holderNewerThanTheClock", .earlierHolder = "1.99999999999"},
        CutRow{.name = "upgradeNamed", .earlierProbe = "0"},
        // Removed with its configuration kept, it comes back: not listed for the purge.
        CutRow{.name = "configurationKept", .earlierProbe = "0", .probeRemoved = true},
        CutRow{.name = "tornJournal", .cut = "tornJournal",
               .said = {"scripts/lib/install-packages: an earlier install was cut short; undone: its /usr/sbin/policy-rc.d "
                        "removed; no whole record of the boot links before it, so none turned off",
                        kLeftOff}}),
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
        const auto repaired = repairInstall();
        EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
        EXPECT_EQ(repaired.output, "") << "scripts/build found something to undo";
    });
}

// A policy-rc.d of the host's that invoke-rc.d would not run (here a link
// leading nowhere) would let every service start: the install is refused
// before anything changes, and the link stays as it was.
TEST(PackageInstall, PolicyThatLetsServicesStartIsRefused)
{
    Sandbox().overlay("/usr").privateNetwork().run([&] {
        fs::remove_all(kState);
        ::unlink(kPolicy);
        ASSERT_EQ(::symlink("/etc/vexo-no-such-policy", kPolicy), 0);
        const std::set<std::string> packagesBefore = installedPackages();

        const auto refused = installPackages("nscd");
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        expectLines(refused.output,
                    {"scripts/lib/install-packages: /usr/sbin/policy-rc.d is a link to /etc/vexo-no-such-policy, which is not "
                     "there, so the packages' services would start while they install; nothing was installed: "
                     "mend or remove it, then build again"},
                    "the install's output");
        EXPECT_EQ(fs::read_symlink(kPolicy).string(), "/etc/vexo-no-such-policy");
        EXPECT_EQ(installedPackages(), packagesBefore);
        struct stat st {};
        EXPECT_NE(::lstat((std::string(kState) + "/journal").c_str(), &st), 0) << "the refused install left a journal";
    });
}

// What a run killed before dpkg started left (its journal, a half-laid
// policy, its temporary folder) goes with the next run's repair, which
// says what it removed; the repair after it finds nothing. The host's own
// policy-rc.d (empty, as a torn one of the install's would be) stays.
TEST(PackageInstall, RepairSaysWhatItRemoved)
{
    Sandbox().overlay("/usr").privateNetwork().run([&] {
        fs::remove_all(kState);
        fs::create_directories(std::string(kState) + "/work/holder");
        std::ofstream(std::string(kState) + "/journal") << "new vexo-never-installed\npolicy host\nend\n";
        std::ofstream(kPolicy, std::ios::trunc) << "";
        std::ofstream(std::string(kPolicy) + ".new") << "#!/bin/sh\n";
        const std::set<std::string> linksBefore = bootLinks();

        const auto repaired = repairInstall();
        EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
        expectLines(repaired.output,
                    {"scripts/lib/install-packages: an earlier install was cut short; undone: its half-laid "
                     "/usr/sbin/policy-rc.d.new removed; its temporary folder /var/lib/tolvenor-build-deps/work "
                     "removed"},
                    "the repair's output");
        struct stat st {};
        for (const std::string& left : {std::string(kState) + "/journal", std::string(kState) + "/work",
                                       std::string(kPolicy) + ".new"})
            EXPECT_NE(::lstat(left.c_str(), &st), 0) << left << " stayed";
        EXPECT_EQ(bootLinks(), linksBefore);
        EXPECT_EQ(::lstat(kPolicy, &st), 0) << "the host's own policy-rc.d went";
        const auto again = repairInstall();
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(again.output, "") << "the second repair found something to undo";
    });
}

}  // namespace
