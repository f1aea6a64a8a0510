// How root's runs of the real hostprobe end beside others on the default
// temporary tree, in private mounts: a file another process makes in the
// tree during the run, a --verbose run beside an ordinary one, two runs at
// once (one held while the other ends, and pairs started together), the
// signals that end a run, and a report on a full file system. Each row
// names what it does and what the tree must hold afterwards.
//
// A run is held where the test wants it by a stand-in "smbstatus" first on
// its PATH (the Samba check asks it for its version): it notes its pid and
// waits until the run's own "go" file exists.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readFile;
using vexo::test::Sandbox;
using vexo::test::shell;

const char ENDING_TREE[] = "/var/vorantis";
const char ENDING_ROOT[] = "/var/vorantis/tmp";
const char STANDIN_DIR[] = "/run/hp-ending-bin";
const char ENDING_HELD[] = "/run/hp-ending-held";  // one line per held stand-in: its pid
const auto ENDING_DEADLINE = std::chrono::seconds(60);
const auto ENDING_STEP = std::chrono::milliseconds(10);

const char ENDING_STANDIN[] =
    "#!/bin/sh\n"
    "echo $$ >> /run/hp-ending-held\n"
    "while [ ! -e \"$HP_ENDING_GO\" ]; do sleep 0.01; done\n"
    "echo 'Version 4.17.12-Debian'\n";

bool endingExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool endingEmpty(const std::string& dir) {
    return shell("test -d '" + dir + "' && test -z \"$(ls -A '" + dir + "')\"") == 0;
}

std::string endingGoFile(int run) {
    return "/run/hp-ending-go-" + std::to_string(run);
}

void releaseRun(int run) {
    vexo::test::writeFile(endingGoFile(run), "");
}

struct EndingRun {
    pid_t pid = -1;
    int number = 0;
    std::string out;
    std::string err;
    std::string workDir() const { return std::string(ENDING_ROOT) + "/hostprobe_0_" + std::to_string(pid); }
};

// Starts hostprobe with `words` in a process group of its own, released by
// go file `number` (already there unless held).
EndingRun startRun(int number, const std::vector<std::string>& words, bool held) {
    EndingRun run;
    run.number = number;
    run.out = "/run/hp-ending-out-" + std::to_string(number);
    run.err = "/run/hp-ending-err-" + std::to_string(number);
    if (!held) {
        releaseRun(number);
    }
    run.pid = ::fork();
    if (run.pid == 0) {
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(97);
        }
        ::setenv("KRB5_CONFIG", "/etc/hp-empty-krb5.conf", 1);
        ::setenv("PATH", (std::string(STANDIN_DIR) + ":/usr/sbin:/usr/bin:/sbin:/bin").c_str(), 1);
        ::setenv("HP_ENDING_GO", endingGoFile(number).c_str(), 1);
        vexo::test::execWords(HOSTPROBE_BINARY, words);
    }
    return run;
}

// The status (128 + the signal for a signalled end), or -1 when the run
// is not done within the deadline (it is killed then).
int finishRun(const EndingRun& run) {
    auto deadline = std::chrono::steady_clock::now() + ENDING_DEADLINE;
    int raw = 0;
    for (;;) {
        pid_t done = ::waitpid(run.pid, &raw, WNOHANG);
        if (done == run.pid) {
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "run " << run.number << " did not end within its deadline";
            ::kill(-run.pid, SIGKILL);
            ::waitpid(run.pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(ENDING_STEP);
    }
}

std::vector<pid_t> heldStandins() {
    std::istringstream lines(readFile(ENDING_HELD));
    std::vector<pid_t> pids;
    for (pid_t pid; lines >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// Waits until `count` stand-ins are held in all.
bool standinsHeld(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + ENDING_DEADLINE;
    while (heldStandins().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the runs never reached the Samba check";
            return false;
        }
        std::this_thread::sleep_for(ENDING_STEP);
    }
    return true;
}

// A process that still runs (a zombie has ended).
bool stillRunning(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool endsSoonAfter(pid_t pid) {
    for (int i = 0; i < 300 && stillRunning(pid); ++i) {
        std::this_thread::sleep_for(ENDING_STEP);
    }
    return !stillRunning(pid);
}

const std::vector<std::string> ENDING_OS_RUN = {"-t", "os"};

// How a run alone ends on this sandbox's host, for the rows that compare.
struct AloneRun {
    int status = -1;
    std::string err;
};

// A run ends as it would alone: the same status and the same standard
// error. Only a warning may come or go: the check for a running nscd looks
// at every process of the machine, which other tests start and end.
void expectAsAlone(const EndingRun& run, int status, const AloneRun& alone) {
    bool warningOnly = (status == 0 || status == 2) && (alone.status == 0 || alone.status == 2);
    EXPECT_TRUE(status == alone.status || warningOnly) << status << " alone " << alone.status << "\n"
                                                       << readFile(run.err);
    EXPECT_EQ(readFile(run.err), alone.err) << run.number;
}

AloneRun runAlone(int number) {
    EndingRun run = startRun(number, ENDING_OS_RUN, false);
    AloneRun alone;
    alone.status = finishRun(run);
    alone.err = readFile(run.err);
    return alone;
}

enum class Ending {
    AnothersFileDuringTheRun,  // no tree; a file made in it while the run is held stays
    VerboseBesideAnother,      // no tree; a -V run ends first, the other after it
    OneEndsWhileOtherRuns,     // tree present; the first to end leaves the shared folders
    PairsAtOnce,               // tree present, or not; pairs started together
    Signalled,                 // no tree; a signal while a script's command runs
    ReportOnFullFileSystem,    // -x into a full file system
};

struct EndingRow {
    const char* name;
    Ending ending;
    int repeat = 1;
    bool treePresent = false;
    int signal = 0;
    bool toGroup = false;
};

void PrintTo(const EndingRow& row, std::ostream* os) {
    *os << row.name;
}

const EndingRow ENDING_ROWS[] = {
    {"AnothersFileDuringTheRun", Ending::AnothersFileDuringTheRun, 24},
    {"VerboseRunBesideAnother", Ending::VerboseBesideAnother, 6},
    {"OneEndsWhileTheOtherRuns", Ending::OneEndsWhileOtherRuns, 6, true},
    {"PairsAtOnceOnTheTree", Ending::PairsAtOnce, 12, true},
    {"PairsAtOnceWithoutTheTree", Ending::PairsAtOnce, 12, false},
    {"InterruptToTheGroup", Ending::Signalled, 1, false, SIGINT, true},
    {"TerminateAlone", Ending::Signalled, 1, false, SIGTERM, false},
    {"HangUpAlone", Ending::Signalled, 1, false, SIGHUP, false},
    {"TerminateToTheGroup", Ending::Signalled, 1, false, SIGTERM, true},
    {"ReportOnFullFileSystem", Ending::ReportOnFullFileSystem},
};

class RunEndings : public ::testing::TestWithParam<EndingRow> {};

void anothersFileRun(int round) {
    EndingRun run = startRun(round, ENDING_OS_RUN, true);
    if (!standinsHeld(1)) {
        return;
    }
    ASSERT_EQ(shell("mkdir -p /var/vorantis/state && echo x > /var/vorantis/state/keep"), 0);
    releaseRun(round);
    int status = finishRun(run);
    EXPECT_TRUE(status == 0 || status == 2 || status == 3) << status << readFile(run.err);
    EXPECT_EQ(readFile("/var/vorantis/state/keep"), "x\n") << round;
    EXPECT_FALSE(endingExists(ENDING_ROOT)) << round;
    shell("rm -rf /var/vorantis");
}

void verboseBesideAnother(int round, const AloneRun& alone) {
    EndingRun plain = startRun(2 * round, ENDING_OS_RUN, true);
    EndingRun verbose = startRun(2 * round + 1, {"-V", "-t", "os"}, true);
    if (!standinsHeld(2)) {
        return;
    }
    releaseRun(verbose.number);
    // Its standard error carries the log stream.
    int verboseStatus = finishRun(verbose);
    EXPECT_TRUE(verboseStatus == 0 || verboseStatus == 2 || verboseStatus == 3) << readFile(verbose.err);
    releaseRun(plain.number);
    expectAsAlone(plain, finishRun(plain), alone);
    EXPECT_TRUE(endingExists(verbose.workDir() + "/linuxcheck.sh")) << round;
    EXPECT_FALSE(endingExists(plain.workDir())) << round;
    shell("rm -rf /var/vorantis");
}

void oneEndsWhileOtherRuns(int round, const AloneRun& alone) {
    EndingRun first = startRun(2 * round, ENDING_OS_RUN, true);
    EndingRun second = startRun(2 * round + 1, ENDING_OS_RUN, true);
    if (!standinsHeld(2)) {
        return;
    }
    releaseRun(first.number);
    expectAsAlone(first, finishRun(first), alone);
    // The other still uses what they share.
    EXPECT_TRUE(endingExists(std::string(ENDING_ROOT) + "/hostprobe_var")) << round;
    EXPECT_TRUE(endingExists(second.workDir() + "/ch_tools.sh")) << round;
    releaseRun(second.number);
    expectAsAlone(second, finishRun(second), alone);
    EXPECT_TRUE(endingEmpty(ENDING_ROOT)) << round;
}

void pairAtOnce(int round, const AloneRun& alone, bool treePresent) {
    if (!treePresent) {
        shell("rm -rf /var/vorantis");
    }
    EndingRun first = startRun(2 * round, ENDING_OS_RUN, false);
    EndingRun second = startRun(2 * round + 1, ENDING_OS_RUN, false);
    expectAsAlone(first, finishRun(first), alone);
    expectAsAlone(second, finishRun(second), alone);
    // A run that found the tree made by the other one leaves its folders.
    EXPECT_TRUE(!endingExists(ENDING_ROOT) || endingEmpty(ENDING_ROOT)) << round;
}

void signalledRun(const EndingRow& row) {
    EndingRun run = startRun(1, ENDING_OS_RUN, true);
    if (!standinsHeld(1)) {
        return;
    }
    pid_t command = heldStandins().front();
    ASSERT_EQ(::kill(row.toGroup ? -run.pid : run.pid, row.signal), 0);
    EXPECT_EQ(finishRun(run), 128 + row.signal);
    EXPECT_FALSE(endingExists(ENDING_TREE));
    EXPECT_TRUE(endsSoonAfter(command)) << "the script's command " << command << " outlived the run";
    ::kill(command, SIGKILL);
}

void reportOnFullFileSystem() {
    ASSERT_EQ(::mount("hp-full", "/var/hp-full", "tmpfs", 0, "size=16k,mode=0755"), 0);
    ASSERT_EQ(shell("dd if=/dev/zero of=/var/hp-full/filler bs=4k count=16 2>/dev/null; true"), 0);
    EndingRun run = startRun(1, {"-t", "os", "-x", "/var/hp-full/r.xml"}, false);
    EXPECT_EQ(finishRun(run), 4);
    EXPECT_NE(readFile(run.err).find("Failed to create or write to file: /var/hp-full/r.xml\n"), std::string::npos)
        << readFile(run.err);
    EXPECT_NE(readFile(run.err).find("\n/var/hp-full/r.xml: No space left on device\n"), std::string::npos)
        << readFile(run.err);
    EXPECT_FALSE(endingExists("/var/hp-full/r.xml"));
    EXPECT_FALSE(endingExists(ENDING_TREE));
}

TEST_P(RunEndings, LeaveWhatTheRowSays) {
    const EndingRow& row = GetParam();
    Sandbox sb;
    sb.seed("/etc/hp-empty-krb5.conf", "")
        .seedDir(STANDIN_DIR)
        .seed(std::string(STANDIN_DIR) + "/smbstatus", ENDING_STANDIN, 0755)
        .seedDir("/var/hp-full");
    sb.run([&] {
        shell("rm -rf /var/vorantis");
        if (row.treePresent) {
            ASSERT_EQ(shell("mkdir -p /var/vorantis/tmp"), 0);
        }
        const AloneRun alone = runAlone(1000);
        ASSERT_TRUE(alone.status == 0 || alone.status == 2 || alone.status == 3) << alone.status << alone.err;
        for (int round = 0; round < row.repeat; ++round) {
            ::unlink(ENDING_HELD);
            switch (row.ending) {
            case Ending::AnothersFileDuringTheRun:
                anothersFileRun(round);
                break;
            case Ending::VerboseBesideAnother:
                verboseBesideAnother(round, alone);
                break;
            case Ending::OneEndsWhileOtherRuns:
                oneEndsWhileOtherRuns(round, alone);
                break;
            case Ending::PairsAtOnce:
                pairAtOnce(round, alone, row.treePresent);
                break;
            case Ending::Signalled:
                signalledRun(row);
                break;
            case Ending::ReportOnFullFileSystem:
                reportOnFullFileSystem();
                break;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(RunEndingsSandbox, RunEndings, ::testing::ValuesIn(ENDING_ROWS),
                         [](const ::testing::TestParamInfo<EndingRow>& info) { return info.param.name; });

}  // namespace
