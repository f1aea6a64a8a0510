// Hostile command lines against the real logbeacon program in a Sandbox:
// an event type name meant for the terminal and a console that cannot be
// written. Each row names the exit status, one line of the output and
// whether an audit record was written.
#include "tests/support/console_lines.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vexo::test::Sandbox;

namespace {

const auto RUN_DEADLINE = std::chrono::seconds(60);

enum class Output { Captured, Full };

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

// logbeacon with these words and ELEVO_USER set, its standard output into a
// file or /dev/full; killed when not done within the deadline.
CliOutcome runLogbeaconToFiles(const std::vector<std::string>& args, Output output)
{
    const char* outPath = "/run/lb-hostile-out";
    const char* errPath = "/run/lb-hostile-err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(output == Output::Full ? "/dev/full" : outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>("logbeacon")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char* envp[] = {const_cast<char*>("ELEVO_USER=alice"), nullptr};
        execve(LOGBEACON_PATH, argv.data(), envp);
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
    result.out = output == Output::Full ? std::string() : readAll(outPath);
    result.err = readAll(errPath);
    return result;
}


struct HostileRow {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string errLine;  // a line standard error holds ("" when it must be empty)
    std::string outLine;  // a line standard output holds ("" for any)
    bool recorded;        // an audit record reached syslog
    Output output = Output::Captured;
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

const HostileRow ROWS[] = {
    {"UnknownTypeNameIsShownEscaped", {"-t", "x\x1b]0;owned\x07", "-i", "T-1"}, 158,
     "Error: Unknown type name [x\\x1B]0;owned\\x07]", "", false},
    {"VersionToAFullStandardOutput", {"-v"}, 6, "", "", false, Output::Full},
    {"HelpToAFullStandardOutput", {"-h"}, 6, "", "", false, Output::Full},
    {"VersionWritten", {"-v"}, 0, "", "tolvenor 5.6.1-330", false},
    {"EventWritten", {"-t", "tkt_id", "-i", "T-1"}, 0, "", "", true},
};

class HostileInput : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostileInput, EndsAsTheRowSays)
{
    const HostileRow& row = GetParam();
    Sandbox sb;
    sb.hostname("host1")
        .seed("/etc/tolvenor/tolvenor.conf", "# defaults\n")
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 host1.example.test host1\n");
    sb.run([&] {
        const CliOutcome run = runLogbeaconToFiles(row.words, row.output);
        EXPECT_EQ(run.status, row.status) << run.err;
        vexo::test::expectConsole(run.out, run.err, row.outLine, row.errLine);
        bool recorded = false;
        for (const std::string& datagram : Sandbox::syslog().drain())
            recorded = recorded || datagram.find("AUDIT_TRAIL|") != std::string::npos;
        EXPECT_EQ(recorded, row.recorded);
    });
}

INSTANTIATE_TEST_SUITE_P(HostileInputCli, HostileInput, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return info.param.name; });

}  // namespace
