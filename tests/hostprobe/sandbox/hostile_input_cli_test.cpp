// Hostile command lines against the real hostprobe program, as root and as
// nobody, each in private mounts: root's report through planted links and
// files, names that cannot be DNS names, control bytes meant for the
// terminal, values that make no sense, a console that cannot be written
// (full, a closed pipe) and a report FIFO that nobody reads. Each row names the exit status, one line of the output and the
// files the run left changed, listed from the overlays' upper layers and
// the private /tmp.
//
// The kernel protects links and files planted in sticky world-writable
// directories (fs.protected_symlinks, fs.protected_regular) on most hosts,
// and those settings belong to the whole machine. The planted entries of
// the rows that prove the program's own refusal therefore stand in
// directories the kernel does not protect: group-writable (group 1234) and
// world-writable without the sticky bit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/hostprobe/support/run_child.h"
#include "tests/support/console_lines.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::ChildResult;
using vexo::test::readFile;
using vexo::test::Sandbox;

const uid_t PLANTER = 1234;  // the user who plants links and files
const uid_t NOBODY = 65534;
const auto CLI_RUN_DEADLINE = std::chrono::seconds(120);

// "-m" and "-t os" of the rows whose run must go through the checks.
const std::vector<std::string> ROOT_OS = {"-m", "/var/hp-root", "-t", "os"};

std::vector<std::string> words(std::vector<std::string> head, const std::vector<std::string>& tail = {}) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Where a run's changes show: the overlays' upper layers and the private /tmp.
std::vector<std::pair<std::string, std::string>> changeLayers() {
    return {{Sandbox::upperLayerOf("/etc"), "/etc"}, {Sandbox::upperLayerOf("/var"), "/var"}, {"/tmp", "/tmp"}};
}

// One entry as the table shows it: kind, permission bits and owner; a
// regular file also by its size and time of change, so a rewrite shows.
std::string describe(const struct stat& st, bool withTimes) {
    std::ostringstream text;
    if (S_ISREG(st.st_mode)) {
        text << "file";
    } else if (S_ISDIR(st.st_mode)) {
        text << "dir";
    } else if (S_ISLNK(st.st_mode)) {
        text << "link";
    } else if (S_ISCHR(st.st_mode) && st.st_rdev == 0) {
        text << "removed";  // an overlay whiteout
    } else {
        text << "other";
    }
    text << ' ' << std::oct << (st.st_mode & 07777) << std::dec << " uid " << st.st_uid;
    if (withTimes && S_ISREG(st.st_mode)) {
        text << " size " << st.st_size << " at " << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
    }
    return text.str();
}

std::map<std::string, struct stat> snapshot() {
    std::map<std::string, struct stat> entries;
    for (const auto& [layer, shown] : changeLayers()) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(layer, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // A checkout kept under /tmp is the host's, written by other tests.
            if (Sandbox::isHostTree(it->path().string())) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0) {
                entries[shown + it->path().string().substr(layer.size())] = st;
            }
        }
    }
    return entries;
}

// Entries added, removed or rewritten between the two snapshots; a
// directory counts only when it came or went.
std::vector<std::string> changedEntries(const std::map<std::string, struct stat>& before,
                                        const std::map<std::string, struct stat>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, st] : after) {
        auto old = before.find(path);
        if (old == before.end() || describe(old->second, true) != describe(st, true)) {
            changed.push_back(path + " " + describe(st, false));
        }
    }
    for (const auto& [path, st] : before) {
        if (after.count(path) == 0) {
            changed.push_back(path + " gone");
        }
    }
    return changed;
}

struct CliRunResult {
    int status = -1;
    std::string out;
    std::string err;
};

enum class Output { Captured, Full, ClosedPipe };

// The program with these words, its standard output into a file (or
// /dev/full), killed when not done within the deadline.
CliRunResult runCli(const std::vector<std::string>& args, uid_t uid, Output output) {
    const char* outPath = "/run/hp-hostile-out";
    const char* errPath = "/run/hp-hostile-err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(output == Output::Full ? "/dev/full" : outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int pipeEnds[2];
        if (output == Output::ClosedPipe && ::pipe(pipeEnds) == 0) {
            // A pipe whose reader is gone, as after "| head -1".
            ::close(pipeEnds[0]);
            out = pipeEnds[1];
        }
        int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(97);
        }
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                         ::setresuid(uid, uid, uid) != 0)) {
            ::_exit(97);
        }
        ::setenv("KRB5_CONFIG", "/etc/hp-empty-krb5.conf", 1);
        vexo::test::execWords(HOSTPROBE_BINARY, args);
    }
    CliRunResult run;
    auto deadline = std::chrono::steady_clock::now() + CLI_RUN_DEADLINE;
    int raw = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end within its deadline";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.out = output == Output::Captured ? readFile(outPath) : std::string();
    run.err = readFile(errPath);
    return run;
}

// The help text's usage line: what every usage error prints.
const char USAGE_LINE[] = "Usage: hostprobe [domain] [options]";
const char WRITE_REFUSED[] = "Failed to create or write to file: ";
const std::string LINK_REFUSED = "refused: a symbolic link in a directory other users can write";
const std::string ENTRY_REFUSED =
    "refused: not the user's own file, or a file with a second name, in a directory other users can write";
// A run that got through the checks ends 0, 2 or 3, as the host decides.
const int FINISHED = -1;

struct HostileRow {
    const char* name;
    std::vector<std::string> words;
    int status;                         // FINISHED: 0, 2 or 3
    std::string errLine;                // a line standard error holds ("" when it must be empty)
    std::string outLine;                // a line standard output holds ("" for any)
    std::vector<std::string> changed;   // entries the run left changed
    uid_t uid = 0;
    Output output = Output::Captured;
    std::string causeLine = "";         // a further line standard error holds: why
};

void PrintTo(const HostileRow& row, std::ostream* os) {
    *os << row.name;
}

const std::string LABEL_64 = std::string(64, 'a') + ".test";
const std::string NAME_255 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                             std::string(61, 'd') + ".x";

// A test's result line on the console: identifier and description in
// their columns, then the status word.
std::string resultLine(const std::string& id, const std::string& description, const char* status) {
    auto padded = [](const std::string& text, std::size_t width) {
        return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
    };
    return padded(id, 8) + " : " + padded(description, 60) + ": " + status;
}

const HostileRow ROWS[] = {
    // Root's report file.
    {"DirectoryLinkInGroupWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-shared/evil/hp-target"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-shared/evil/hp-target", "", {}, 0, Output::Captured,
     "/var/hp-shared/evil/hp-target: " + LINK_REFUSED},
    {"DirectoryLinkInWorldWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-open/evil/hp-target"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-open/evil/hp-target", "", {}},
    {"DirectoryLinkInStickyTmp", words(ROOT_OS, {"-x", "/tmp/evil/hp-target"}), 4,
     std::string(WRITE_REFUSED) + "/tmp/evil/hp-target", "", {}},
    {"FileLinkInGroupWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-shared/report-link.xml"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-shared/report-link.xml", "", {}},
    {"ForeignFileInWorldWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-open/foreign.xml"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-open/foreign.xml", "", {}},
    {"ForeignFileInGroupWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-shared/foreign.xml"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-shared/foreign.xml", "", {}, 0, Output::Captured,
     "/var/hp-shared/foreign.xml: " + ENTRY_REFUSED},
    {"ReportInAMissingDirectory", words(ROOT_OS, {"-x", "/var/hp-none/r.xml"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-none/r.xml", "", {}, 0, Output::Captured,
     "/var/hp-none/r.xml: No such file or directory"},
    {"HardLinkInGroupWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-shared/hard.xml"}), 4,
     std::string(WRITE_REFUSED) + "/var/hp-shared/hard.xml", "", {}},
    {"NewFileInGroupWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-shared/new.xml"}), FINISHED, "", "",
     {"/var/hp-shared/new.xml file 644 uid 0"}},
    {"RootsOwnFileInGroupWritableDirectory", words(ROOT_OS, {"-x", "/var/hp-shared/old.xml"}), FINISHED, "", "",
     {"/var/hp-shared/old.xml file 600 uid 0"}},
    {"LinkInRootsOwnDirectoryIsFollowed", words(ROOT_OS, {"-x", "/var/hp-safe/out.xml"}), FINISHED, "", "",
     {"/var/hp-real/out.xml file 644 uid 0"}},
    {"OrdinaryUserFollowsALinkInItsOwnDirectory", {"-m", "/tmp/hp-nb", "-t", "os", "-x", "/tmp/hp-nb/r.xml"},
     FINISHED, "", "",
     {"/tmp/hp-nb/hostprobe_var_65534 dir 755 uid 65534", "/tmp/hp-nb/real.xml file 644 uid 65534"}, NOBODY},
    // An ordinary user's report through another user's link to the user's
    // own directory: refused as root's is, the user's file left alone.
    {"OrdinaryUserDirectoryLinkInStickyTmp", {"-m", "/tmp/hp-nb", "-t", "os", "-x", "/tmp/nb-evil/victim.xml"}, 4,
     std::string(WRITE_REFUSED) + "/tmp/nb-evil/victim.xml", "", {"/tmp/hp-nb/hostprobe_var_65534 dir 755 uid 65534"},
     NOBODY},
    {"OrdinaryUserDirectoryLinkInWorldWritableDirectory",
     {"-m", "/tmp/hp-nb", "-t", "os", "-x", "/var/hp-open/nb-evil/victim.xml"}, 4,
     std::string(WRITE_REFUSED) + "/var/hp-open/nb-evil/victim.xml", "",
     {"/tmp/hp-nb/hostprobe_var_65534 dir 755 uid 65534"}, NOBODY},
    {"OrdinaryUserForeignFileInWorldWritableDirectory",
     {"-m", "/tmp/hp-nb", "-t", "os", "-x", "/var/hp-open/foreign.xml"}, 4,
     std::string(WRITE_REFUSED) + "/var/hp-open/foreign.xml", "", {"/tmp/hp-nb/hostprobe_var_65534 dir 755 uid 65534"},
     NOBODY},
    // Names that cannot be DNS names.
    {"LabelOf64Bytes", {"-t", "net", LABEL_64}, 1, "Invalid domain name: " + LABEL_64, "", {}},
    {"NameOf255Bytes", {"-t", "net", NAME_255}, 1, "Invalid domain name: " + NAME_255, "", {}},
    {"ControlBytesInTheDomain", {"-t", "net", "ex\x1b]0;owned\x07.test"}, 1,
     "Invalid domain name: ex\\x1B]0;owned\\x07.test", "", {}},
    {"ControlBytesInTheServerName", {"-t", "net", "-s", "dc\x1b[2J", "x.test"}, 1,
     "Invalid domain name: dc\\x1B[2J", "", {}},
    {"BlankInTheDomain", {"x .test"}, 1, "Invalid domain name: x .test", "", {}},
    // An ordinary user's data directory in a root the user cannot write.
    {"OrdinaryUserRootNotWritable", {"-m", "/var/hp-root", "-t", "os"}, 4,
     "cannot create temp dir: /var/hp-root/hostprobe_var_65534/", "", {}, NOBODY, Output::Captured,
     "Cannot create directory /var/hp-root/hostprobe_var_65534: Permission denied"},
    // Values that make no sense.
    {"EmptyReportPath", {"-t", "os", "-x", ""}, 1, "", USAGE_LINE, {}},
    {"EmptyServerName", {"-s", "", "x.test"}, 1, "", USAGE_LINE, {}},
    {"ThresholdNotANumber", {"-t", "os", "-T", "nan"}, 1, "", USAGE_LINE, {}},
    {"ThresholdInfinite", {"-t", "os", "-T", "inf"}, 1, "", USAGE_LINE, {}},
    {"ThresholdNegative", {"-t", "os", "-T", "-1"}, 1, "", USAGE_LINE, {}},
    {"ThresholdText", {"-t", "os", "-T", "abc"}, 1, "", USAGE_LINE, {}},
    {"SpaceBeyondAnyDisk", {"-t", "os", "-c", "99999999999999999999:1:1"}, 1, "", USAGE_LINE, {}},
    {"SpaceJustBeyond16EiB", {"-t", "os", "-c", "17592186044416:1:1"}, 1, "", USAGE_LINE, {}},
    {"ExtraOperandIsNamed", {"-t", "net", "a.test", "b\x1b.test"}, 3, "Ignoring extra operand: b\\x1B.test",
     resultLine("DNSCHECK", "Analyze basic health of DNS servers", "Failed"), {}},
    // The console.
    {"StandardOutputFull", ROOT_OS, 4, "Failed to write to standard output.", "", {}, 0, Output::Full},
    {"VersionToAFullStandardOutput", {"-v"}, 4, "", "", {}, 0, Output::Full},
    {"RootsTmpPathLeavesVarVorantisAlone", ROOT_OS, FINISHED, "", "", {}},
    {"ClosedPipe", ROOT_OS, 4, "Failed to write to standard output.", "", {}, 0, Output::ClosedPipe},
    // A FIFO that nobody reads is refused at once, not waited for.
    {"FifoWithoutReader", words(ROOT_OS, {"-x", "/var/hp-real/report.fifo"}), 4,
     "No process has the FIFO open for reading.", "", {}},
};

class HostileInput : public ::testing::TestWithParam<HostileRow> {};

// The planted scene; the planter's links are the planter's own.
void plantScene() {
    auto own = [](const char* path) { ASSERT_EQ(::lchown(path, PLANTER, PLANTER), 0) << path; };
    ::chmod("/var/hp-shared", 0775);
    ::chmod("/var/hp-open", 0777);
    own("/var/hp-shared/evil");
    own("/var/hp-shared/report-link.xml");
    own("/var/hp-open/evil");
    own("/tmp/evil");
    own("/tmp/nb-evil");
    own("/var/hp-open/nb-evil");
    ASSERT_EQ(::link("/var/hp-secret", "/var/hp-shared/hard.xml"), 0);
    ASSERT_EQ(::mkfifo("/var/hp-real/report.fifo", 0600), 0);
}

TEST_P(HostileInput, EndsAsTheRowSays) {
    const HostileRow& row = GetParam();
    Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hp-empty-krb5.conf", "")
        .seed("/etc/resolv.conf", "")
        .seed("/etc/hp-target", "keep\n")
        .seed("/var/hp-secret", "secret\n", 0600)
        .seedDir("/var/hp-root", 0755)
        .seedDir("/var/hp-shared", 0775, 0, PLANTER)
        .seedLink("/var/hp-shared/evil", "/etc")
        .seedLink("/var/hp-shared/report-link.xml", "/etc/hp-target")
        .seed("/var/hp-shared/foreign.xml", "mine\n", 0666, PLANTER, PLANTER)
        .seed("/var/hp-shared/old.xml", "old\n", 0600)
        .seedDir("/var/hp-open", 0777)
        .seedLink("/var/hp-open/evil", "/etc")
        .seed("/var/hp-open/foreign.xml", "mine\n", 0666, PLANTER, PLANTER)
        .seedLink("/tmp/evil", "/etc")
        .seedDir("/var/hp-real", 0755)
        .seedDir("/var/hp-safe", 0755)
        .seedLink("/var/hp-safe/out.xml", "/var/hp-real/out.xml")
        .seedDir("/tmp/hp-nb", 0755, NOBODY, NOBODY)
        .seedLink("/tmp/hp-nb/r.xml", "real.xml")
        .seed("/tmp/hp-nb/victim.xml", "mine\n", 0644, NOBODY, NOBODY)
        .seedLink("/tmp/nb-evil", "/tmp/hp-nb")
        .seedLink("/var/hp-open/nb-evil", "/tmp/hp-nb");
    sb.run([&] {
        plantScene();
        auto before = snapshot();
        CliRunResult run = runCli(row.words, row.uid, row.output);
        std::vector<std::string> changed = changedEntries(before, snapshot());

        if (row.status == FINISHED) {
            EXPECT_TRUE(run.status == 0 || run.status == 2 || run.status == 3) << run.status << "\n" << run.err;
        } else {
            EXPECT_EQ(run.status, row.status) << run.err;
        }
        // Nothing the run leaves on the console can steer a terminal.
        vexo::test::expectConsole(run.out, run.err, row.outLine, row.errLine);
        if (!row.causeLine.empty()) {
            EXPECT_TRUE(vexo::test::holdsLine(run.err, row.causeLine)) << "missing: " << row.causeLine << "\n"
                                                                      << run.err;
        }
        EXPECT_EQ(changed, row.changed);
        // What the planted entries lead to is never touched.
        EXPECT_EQ(readFile("/etc/hp-target"), "keep\n");
        EXPECT_EQ(readFile("/var/hp-secret"), "secret\n");
        EXPECT_EQ(readFile("/var/hp-shared/foreign.xml"), "mine\n");
        EXPECT_EQ(readFile("/tmp/hp-nb/victim.xml"), "mine\n");
    });
}

INSTANTIATE_TEST_SUITE_P(HostileInputCli, HostileInput, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return info.param.name; });

}  // namespace
