// Hostile command lines against the real logbeacon program in a Sandbox:
// an event type name meant for the terminal, a console that cannot be
// written, a closed standard descriptor with hostile words, a log file
// that cannot take the record and a syslog receiver that never reads. Each
// row names the exit status, one line of the output, whether an audit
// record reached syslog and a datagram that must arrive; every datagram
// must carry its priority header and no raw line break.
#include "runtime/syslog_sender.h"
#include "tests/support/console_lines.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vexo::test::Sandbox;

namespace {

const auto RUN_DEADLINE = std::chrono::seconds(60);

enum class Output { Captured, Full };

// What the run meets besides its command line.
enum class Scene {
    Plain,
    NoConfiguration,  // no tolvenor.conf: its complaint opens the syslog socket first
    FullLogFile,      // "logger.destination" on a full file system
    StalledReceiver,  // "/dev/log" bound by a socket that never reads, its queue full
};

const char kFullMount[] = "/var/lb-full";
const char kFullLog[] = "/var/lb-full/tolvenor.log";
// The send bound of the logger, and what a loaded machine may add to it.
const auto kStallBound = std::chrono::milliseconds(vexo::SYSLOG_SEND_WAIT_MS) + std::chrono::seconds(8);

struct CliOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct HostileRow {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string errLine;  // a line standard error holds ("" when it must be empty)
    std::string outLine;  // a line standard output holds ("" for any)
    bool recorded;        // an audit record reached syslog
    Output output = Output::Captured;
    Scene scene = Scene::Plain;
    int closedFd = -1;          // standard descriptor closed at the start
    bool elevoUser = true;      // ELEVO_USER=alice in the environment
    std::string datagram = "";  // text one datagram must hold ("" for none)
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

// logbeacon with the row's words and environment, its standard output into
// a file or /dev/full; killed when not done within the deadline.
CliOutcome runLogbeaconToFiles(const HostileRow& row)
{
    const char* outPath = "/run/lb-hostile-out";
    const char* errPath = "/run/lb-hostile-err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(row.output == Output::Full ? "/dev/full" : outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        if (row.closedFd >= 0)
            close(row.closedFd);
        std::vector<char*> argv{const_cast<char*>("logbeacon")};
        for (const std::string& a : row.words)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (row.elevoUser)
            envp.push_back(const_cast<char*>("ELEVO_USER=alice"));
        envp.push_back(nullptr);
        execve(LOGBEACON_PATH, argv.data(), envp.data());
        _exit(127);
    }
    CliOutcome result;
    const auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    int raw = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "logbeacon did not end within its deadline";
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.out = row.output == Output::Full ? std::string() : readAll(outPath);
    result.err = readAll(errPath);
    return result;
}


const HostileRow ROWS[] = {
    {"UnknownTypeNameIsShownEscaped", {"-t", "x\x1b]0;owned\x07", "-i", "T-1"}, 158,
     "Error: Unknown type name [x\\x1B]0;owned\\x07]", "", false},
    {"VersionToAFullStandardOutput", {"-v"}, 6, "", "", false, Output::Full},
    {"HelpToAFullStandardOutput", {"-h"}, 6, "", "", false, Output::Full},
    {"VersionWritten", {"-v"}, 0, "", "tolvenor 5.6.1-330", false},
    {"EventWritten", {"-t", "tkt_id", "-i", "T-1"}, 0, "", "", true},
    // The syslog socket would take a closed descriptor, and the parser's
    // message or the program's own text would go out as raw datagrams.
    {"ClosedStderrAndAForgedRecordInAnOption", {"--x\n<37>Dec 29 12:00:00 host sshd[1]: FORGED"}, 7, "",
     "usage : logbeacon [-h] [-v] [-t |--type <type_name> ] [-i | --info <content> ]", false, Output::Captured,
     Scene::NoConfiguration, 2, true, "Unable to load property file: /etc/tolvenor/tolvenor.conf"},
    {"ClosedStderrAndAnUnknownType", {"-t", "x\n<37>FORGED", "-i", "T-1"}, 158, "", "", false, Output::Captured,
     Scene::NoConfiguration, 2},
    {"ClosedStdoutAndVersion", {"-v"}, 0, "", "", false, Output::Captured, Scene::NoConfiguration, 1},
    {"ClosedStderrWithoutElevoUser", {"-t", "tkt_id", "-i", "T-1"}, 0, "", "", true, Output::Captured,
     Scene::NoConfiguration, 2, false},
    // A record the log file cannot take goes to syslog, with the reason.
    {"FullLogFile", {"-t", "tkt_id", "-i", "T-1"}, 0, "", "", true, Output::Captured, Scene::FullLogFile, -1, true,
     std::string("Could not write ") + kFullLog + ": No space left on device"},
    // Lost as without a receiver, after the send bound.
    {"StalledReceiver", {"-t", "tkt_id", "-i", "T-1"}, 0, "", "", false, Output::Captured, Scene::StalledReceiver},
};

// "<digits>" at the start: the priority header every record carries.
bool hasPriorityHeader(const std::string& datagram)
{
    std::size_t end = datagram.find('>');
    if (datagram.empty() || datagram[0] != '<' || end == std::string::npos || end < 2)
        return false;
    for (std::size_t i = 1; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(datagram[i])))
            return false;
    return true;
}

// A tmpfs at kFullMount with no room left.
void fillLogFileSystem()
{
    ASSERT_EQ(mount("lb-full", kFullMount, "tmpfs", 0, "size=64k,mode=0755"), 0);
    int fd = open((std::string(kFullMount) + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
}

// Replaces the sandbox's listener at "/dev/log" by a socket that never
// reads, its queue filled until it refuses; returns it.
int stallTheReceiver()
{
    unlink("/dev/log");
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_EQ(connect(sender, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    const std::string filler(512, 'f');
    int sent = 0;
    while (send(sender, filler.data(), filler.size(), 0) > 0 && sent < 100000)
        ++sent;
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << sent;
    close(sender);
    return fd;
}

class HostileInput : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileInput, EndsAsTheRowSays)
{
    const HostileRow& row = GetParam();
    Sandbox sb;
    const std::string conf =
        row.scene == Scene::FullLogFile ? std::string("logger.destination: ") + kFullLog + "\n" : "# defaults\n";
    sb.hostname("host1")
        .seed("/etc/tolvenor/tolvenor.conf", conf)
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 host1.example.test host1\n")
        .seedDir(kFullMount);
    sb.run([&] {
        int stalled = -1;
        if (row.scene == Scene::NoConfiguration)
            unlink("/etc/tolvenor/tolvenor.conf");
        if (row.scene == Scene::FullLogFile)
            fillLogFileSystem();
        if (row.scene == Scene::StalledReceiver)
            stalled = stallTheReceiver();
        const auto started = std::chrono::steady_clock::now();
        const CliOutcome run = runLogbeaconToFiles(row);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.status, row.status) << run.err;
        vexo::test::expectConsole(run.out, run.err, row.outLine, row.errLine);
        bool recorded = false;
        bool named = row.datagram.empty();
        for (const std::string& datagram : Sandbox::syslog().drain()) {
            recorded = recorded || datagram.find("AUDIT_TRAIL|") != std::string::npos;
            named = named || datagram.find(row.datagram) != std::string::npos;
            EXPECT_TRUE(hasPriorityHeader(datagram)) << datagram;
            EXPECT_EQ(datagram.find_first_of("\r\n"), std::string::npos) << datagram;
        }
        EXPECT_EQ(recorded, row.recorded);
        EXPECT_TRUE(named) << row.datagram;
        if (row.scene == Scene::FullLogFile) {
            EXPECT_EQ(readAll(kFullLog).find("AUDIT_TRAIL|"), std::string::npos);
        }
        if (stalled >= 0) {
            EXPECT_LT(took, kStallBound);
            close(stalled);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(HostileInputCli, HostileInput, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return info.param.name; });

}  // namespace
