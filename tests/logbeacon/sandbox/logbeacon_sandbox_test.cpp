// logbeacon as a program: options, identity and the event it writes, each
// case a fresh exec inside a Sandbox.
#include "tests/support/build_paths.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

using vexo::test::Sandbox;

namespace {

// Rows that end in usage compare standard output with this text byte for byte, so a change of
// spacing or wording in the program's help has to be repeated here.
const std::string kUsage =
    "usage : logbeacon [-h] [-v] [-t |--type <type_name> ] [-i | --info <content> ]\n"
    "options:\n"
    "   -h, --help             print this help page\n"
    "   -i, --info <content>   the content to be sent. The length should be less than 444\n"
    "   -v, --version          print version information\n"
    "   -t, --type <type_name> specifies the type name of the event.\n";

// status holds the exit code (0 to 255), or 1000 plus the raw wait status when the program did not
// exit by itself: death by signal 9 without a core dump gives 1009. It stays -1 until waitpid has
// run.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file or an error. End of file comes only when every write end of the pipe is
// closed, so the caller must close its own copy first.
std::string drainFd(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Runs logbeacon with args and exactly the environment env; identity runs in
// the child just before the exec.
Outcome runLogbeacon(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::function<void()>& identity = {})
{
    // Close-on-exec makes the four pipe descriptors vanish at the exec. The copies dup2 puts on 1
    // and 2 do not inherit the flag, so the program keeps just its output streams.
    int outPipe[2], errPipe[2];
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Changes of user or group made here touch the child alone; the test process stays root
        // for the next run. The identity functions below leave with 120 when a change fails, a
        // status that no row expects.
        if (identity)
            identity();
        // argv[0] as a user types it, so the parser's own diagnostics read alike.
        std::vector<char*> argv{const_cast<char*>("logbeacon")};
        // The vector borrows the strings of args, which outlive the exec. execve does not write to
        // them, so casting const away is harmless.
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The environment is built from env and nothing is inherited, so an ELEVO_USER set around
        // the test run cannot reach the program. An empty env means an empty environment.
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(LOGBEACON_PATH, argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or print twice; the test then sees
        // status 127.
        _exit(127);
    }
    // Without these two closes the parent would hold write ends itself, and drainFd would wait for
    // an end of file that never comes.
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome result;
    // Small outputs: reading one pipe after the other cannot block the child.
    result.err = drainFd(errPipe[0]);
    result.out = drainFd(outPipe[0]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // Exit code 7 is reported as 7. Any other ending lands at 1000 or above, so it cannot be
    // mistaken for an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
    return result;
}

Sandbox hostSandbox(const std::string& conf = "# defaults\n")
{
    Sandbox sb;
    sb.hostname("host1")
        .seed("/etc/tolvenor/tolvenor.conf", conf)
        .seed("/etc/nsswitch.conf", "hosts: files\npasswd: files\ngroup: files\n")
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 host1.example.test host1\n")
        .seed("/etc/passwd",
              "root:x:0:0:root:/root:/bin/sh\n"
              "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
              "alice:x:1000:1000:alice:/home/alice:/bin/sh\n");
    return sb;
}

// Keeps the audit datagrams whole, syslog header included, and drops other messages. What one call
// has returned does not come back in the next, so tests with several runs in one sandbox can count
// the events of each run.
std::vector<std::string> auditDatagrams()
{
    std::vector<std::string> out;
    for (const std::string& d : Sandbox::syslog().drain()) {
        if (d.find("AUDIT_TRAIL|") != std::string::npos)
            out.push_back(d);
    }
    return out;
}

// The one audit datagram the last run wrote (fails the test when not one).
std::string onlyRecord()
{
    std::vector<std::string> records = auditDatagrams();
    EXPECT_EQ(records.size(), 1u);
    // An empty string lets the caller's own checks fail with a message, where front() on an empty
    // vector would be undefined behaviour.
    return records.empty() ? std::string() : records.front();
}

const std::vector<std::string> kAlice{"ELEVO_USER=alice"};
const std::vector<std::string> kTicket{"-t", "tkt_id", "-i", "T-1001"};

// out and err are the complete expected streams, not fragments, so an extra line from the program
// fails the row.
struct OptionRow {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

}  // namespace

TEST(LogbeaconSandbox, OptionsTable)
{
    // One byte over the limit; ContentAtTheLimitAndLaterInfoWins covers the 444 bytes that still
    // pass.
    const std::string longText(445, 'x');
    // Status 7 goes with the usage text on standard output, while 158 (unknown type) and 159
    // (content too long) print only to standard error. The rows also fix precedence: -v and -h end
    // the run before later words are judged, both missing values are reported together, content
    // first, and the last -t wins.
    const std::vector<OptionRow> rows{
        {{"-i", "T-1001"}, 7, kUsage, "Error: The type name cannot be empty\n"},
        {{}, 7, kUsage, "Error: The content cannot be empty\nError: The type name cannot be empty\n"},
        {{"-t", "TKT_ID", "-i", "x"}, 158, "", "Error: Unknown type name [TKT_ID]\nValid type names: tkt_id\n"},
        {{"-t", "tkt_id", "-i", longText}, 159, "",
         "Error: The audit trail content is too long. It's limited to 444 bytes.\n"},
        {{"-t", "tkt_id", "-i", "x", "extra"}, 7, kUsage, ""},
        // The parser's own message is off: the program names the word.
        {{"-t", "tkt_id", "-i"}, 7, kUsage, "Invalid option -i \n"},
        {{"-v", "--bogus"}, 0, "tolvenor 5.6.1-330\n", ""},
        {{"-h", "-t", "x"}, 0, kUsage, ""},
        {{"-t", "tkt_id", "-t", "bogus", "-i", "x"}, 158, "", "Error: Unknown type name [bogus]\nValid type names: tkt_id\n"},
    };
    hostSandbox().run([&] {
        for (const OptionRow& row : rows) {
            Outcome got = runLogbeacon(row.args, kAlice);
            std::string name = row.args.empty() ? "(none)" : row.args.front() + "...";
            EXPECT_EQ(got.status, row.status) << name;
            EXPECT_EQ(got.out, row.out) << name;
            EXPECT_EQ(got.err, row.err) << name;
        }
        // One check after the loop covers every row, including those with status 0: neither help,
        // version nor a refused call may leave an event behind.
        EXPECT_TRUE(auditDatagrams().empty());
    });
}

TEST(LogbeaconSandbox, UnknownOptionNamesTheWord)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon({"--bogus"}, kAlice);
        EXPECT_EQ(got.status, 7);
        EXPECT_EQ(got.out, kUsage);
        // Only the presence of this line is required, so other text on standard error does not
        // fail the test.
        EXPECT_NE(got.err.find("Invalid option --bogus \n"), std::string::npos) << got.err;
    });
}

TEST(LogbeaconSandbox, ContentAtTheLimitAndLaterInfoWins)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon({"-t", "tkt_id", "-i", std::string(444, 'x')}, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
        // This also empties the collected datagrams, so onlyRecord below counts the second run
        // alone.
        EXPECT_EQ(auditDatagrams().size(), 1u);

        got = runLogbeacon({"--type", "tkt_id", "--info", "a", "--info", "b"}, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        const std::string record = onlyRecord();
        // The space after the name matters: it makes sure the field ends there, so user=alice2
        // would not match.
        EXPECT_NE(record.find("user=alice "), std::string::npos) << record;
        EXPECT_TRUE(record.ends_with(" ticket=b")) << record;
    });
}

TEST(LogbeaconSandbox, NonRootIsRefusedBeforeHelp)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon({"--help"}, kAlice, [] {
            // The group has to change first, because a process that has given up uid 0 may no
            // longer change its groups.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(120);
        });
        // Root gets status 0 and the usage text for help. Status 9 with empty standard output
        // shows that the check for root comes before the options are acted on.
        EXPECT_EQ(got.status, 9);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "Error: logbeacon may only be run by root.\n");
    });
}

TEST(LogbeaconSandbox, UserFromPasswdWhenUnset)
{
    hostSandbox().run([] {
        // With no ELEVO_USER at all the name comes from the passwd entry of uid 0, and a notice on
        // standard error says so.
        Outcome got = runLogbeacon(kTicket, {});
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, "Using run-as user name for audit trail\n");
        const std::string record = onlyRecord();
        EXPECT_NE(record.find("user=root "), std::string::npos) << record;
    });
}

TEST(LogbeaconSandbox, EmptyUserIsRefusedSilently)
{
    hostSandbox().run([] {
        // Set but empty is not the same as unset: there is no fallback to passwd and no notice,
        // just status 157 and no event.
        Outcome got = runLogbeacon(kTicket, {"ELEVO_USER="});
        EXPECT_EQ(got.status, 157);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
        EXPECT_TRUE(auditDatagrams().empty());
    });
}

// A start that raises privileges (real uid not 0) ignores ELEVO_USER: the
// event names the person who started the program.
TEST(LogbeaconSandbox, RaisedStartIgnoresElevoUser)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon(kTicket, kAlice, [] {
            // Only the real uid changes. Effective and saved uid stay 0, so the program still
            // passes its check for root, yet the real uid 65534 leads to nobody in the seeded
            // passwd. Alice is passed along to show that she is ignored.
            if (setresuid(65534, 0, 0) != 0)
                _exit(120);
        });
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "Using run-as user name for audit trail\n");
        const std::string record = onlyRecord();
        EXPECT_NE(record.find("user=nobody "), std::string::npos) << record;
    });
}

TEST(LogbeaconSandbox, RealUidWithoutPasswdEntry)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon(kTicket, {}, [] {
            if (setresuid(4242, 0, 0) != 0)
                _exit(120);
        });
        // A uid missing from passwd is not a lookup error, which is why the message carries errno
        // 0. The notice comes first, as the fallback has already been chosen when the lookup
        // fails.
        EXPECT_EQ(got.status, 156);
        EXPECT_EQ(got.err,
                  "Using run-as user name for audit trail\n"
                  "Error: Unable to get the user name for uid[4242]. The errno is [0]\n");
        EXPECT_TRUE(auditDatagrams().empty());
    });
}

// The event's pid is the process group, not logbeacon's own pid.
TEST(LogbeaconSandbox, PidIsTheProcessGroup)
{
    hostSandbox().run([] {
        // Makes the test process the leader of its own group. The forked child inherits that
        // group, so getpid() here is the value expected in the event, while logbeacon's own pid
        // differs.
        ASSERT_EQ(setpgid(0, 0), 0);
        Outcome got = runLogbeacon(kTicket, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        const std::string record = onlyRecord();
        EXPECT_NE(record.find("|elevo|1.0|2|Trouble ticket entered|5|user=alice pid=" +
                                  std::to_string(getpid()) + " utc="),
                  std::string::npos)
            << record;
        EXPECT_TRUE(record.ends_with(" status=SUCCESS ticket=T-1001")) << record;
    });
}

TEST(LogbeaconSandbox, NewlineInContentIsEscaped)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon({"-t", "tkt_id", "-i", "T-1\nAUDIT_TRAIL|Vorantis Suite|elevo"}, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        const std::string record = onlyRecord();
        // The newline arrives as a backslash and an n, and each bar gets a backslash. Raw, the
        // content could pass for a second record.
        EXPECT_TRUE(record.ends_with("ticket=T-1\\nAUDIT_TRAIL\\|Vorantis Suite\\|elevo")) << record;
    });
}

TEST(LogbeaconSandbox, DebugCopyOfMessages)
{
    // Raises one logger to DEBUG. The copy is not an audit record and auditDatagrams would drop
    // it, so the test goes through all datagrams itself.
    hostSandbox("log.cli.logbeacon: DEBUG\n").run([] {
        Outcome got = runLogbeacon({"-t", "TKT_ID", "-i", "x"}, kAlice);
        EXPECT_EQ(got.status, 158);
        bool seen = false;
        for (const std::string& d : Sandbox::syslog().drain()) {
            // A syslog priority is facility times 8 plus severity: 39 is 4 * 8 + 7, debug. The
            // audit records carry 38, the same facility at info.
            if (d.starts_with("<39>") && d.ends_with(" DEBUG cli.logbeacon Error: Unknown type name [TKT_ID]"))
                seen = true;
        }
        EXPECT_TRUE(seen);
    });
}

#ifdef ZURIVERIZ_BUILD_DIR
namespace {

const std::string kLibDir = "/usr/share/tolvenor/lib";

// control holds one key=value pair a line for the library used in the tests. zuriveriz.so is
// seeded empty and gets its content from placeStandin once the sandbox runs.
Sandbox librarySandbox(const std::string& conf, const std::string& control)
{
    Sandbox sb = hostSandbox(conf);
    sb.overlay("/usr")
        .seed(kLibDir + "/zuriveriz.standin", control)
        .seed(kLibDir + "/zuriveriz.so", "");
    return sb;
}

// Call this inside run() and before logbeacon starts, because the target path is meant to be the
// sandbox's own. It overwrites the empty seeded file byte for byte.
void placeStandin()
{
    std::ifstream in(std::string(ZURIVERIZ_BUILD_DIR) + "/zuriveriz.so", std::ios::binary);
    std::ofstream out(kLibDir + "/zuriveriz.so", std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Returns the calls the library has logged, or an empty string when there is no log; the searches
// in the callers then fail.
std::string callLog()
{
    std::ifstream in(kLibDir + "/zuriveriz.calls");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The same event in the datagram, the library's Send and its Disconnect.
TEST(LogbeaconSandbox, EventReachesTheLibraryAndSyslog)
{
    // The installation name itself contains an equals sign. It is expected whole, with that sign
    // escaped as \= in the record.
    librarySandbox("# defaults\n", "installation_name=Lab Audit=1\n").run([] {
        placeStandin();
        Outcome got = runLogbeacon(kTicket, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
        const std::string record = onlyRecord();
        EXPECT_NE(record.find("ZQInst=Lab Audit\\=1 status=SUCCESS ticket=T-1001"), std::string::npos) << record;
        const std::string calls = callLog();
        EXPECT_NE(calls.find("Send 0 product=\"Vorantis Suite\" category=\"elevo\" eventId=2 "), std::string::npos)
            << calls;
        EXPECT_NE(calls.find("machine=\"host1.example.test\" user=\"alice\""), std::string::npos) << calls;
        EXPECT_NE(calls.find("params=[8:\"T-1001\"]"), std::string::npos) << calls;
        EXPECT_TRUE(calls.ends_with("Disconnect 0\n")) << calls;
    });
}

namespace {

// Wall clock in milliseconds since the epoch, the unit of the record's utc field. Fractions are
// cut off: 12 s and 345678900 ns give 12345.
long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads the digits at pos; pos moves past them.
std::string digitsAt(const std::string& text, std::size_t& pos)
{
    // With no digit at pos the result is empty and pos stays put. The cast is needed because
    // isdigit is undefined for negative char values.
    const std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        ++pos;
    return text.substr(start, pos - start);
}

}  // namespace

// The whole datagram and the whole call log of one run started from a
// process-group leader: logbeacon's pid field is the leader's, its time lies
// between the clock readings around the run and equals the library's.
TEST(LogbeaconSandbox, EndToEndDatagramAndCallLog)
{
    librarySandbox("# defaults\n", "installation_name=Lab Audit=1\n").run([] {
        placeStandin();
        ASSERT_EQ(setpgid(0, 0), 0);
        const std::string leader = std::to_string(getpid());
        const long long before = nowMs();
        Outcome got = runLogbeacon(kTicket, kAlice);
        const long long after = nowMs();
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");

        const std::string record = onlyRecord();
        // Keeps the first offset, 19, inside the string, as substr throws beyond the end. The
        // later steps use ASSERT for the same reason: each offset builds on the part before it.
        ASSERT_GT(record.size(), 20u);
        EXPECT_EQ(record.substr(0, 4), "<38>");
        // "Mmm dd hh:mm:ss" is 15 characters.
        std::size_t pos = 4 + 15;
        ASSERT_EQ(record.substr(pos, 11), " logbeacon[") << record;
        pos += 11;
        const std::string pid = digitsAt(record, pos);
        EXPECT_NE(pid, leader) << "the pid field is the group's, not logbeacon's own";
        const std::string head = "]: INFO  AUDIT_TRAIL|Vorantis Suite|elevo|1.0|2|Trouble ticket entered|5|user=alice pid=" +
                                 leader + " utc=";
        ASSERT_EQ(record.substr(pos, head.size()), head) << record;
        pos += head.size();
        const std::string ms = digitsAt(record, pos);
        // stoll throws on an empty string, so the digits are checked before they are converted.
        ASSERT_FALSE(ms.empty()) << record;
        EXPECT_LE(before, std::stoll(ms));
        EXPECT_GE(after, std::stoll(ms));
        EXPECT_EQ(record.substr(pos),
                  " vorantisEventID=30002 ZQSessID=N/A ZQInst=Lab Audit\\=1 status=SUCCESS ticket=T-1001");

        // The library logs the event time as seconds.microseconds.
        std::string calls = callLog();
        const std::size_t timeAt = calls.find(" time=");
        ASSERT_NE(timeAt, std::string::npos) << calls;
        std::size_t cursor = timeAt + 6;
        const std::string seconds = digitsAt(calls, cursor);
        ASSERT_EQ(calls[cursor], '.') << calls;
        ++cursor;
        const std::string micros = digitsAt(calls, cursor);
        // The digits after the dot count microseconds: 12.345678 becomes 12000 + 345 = 12345,
        // which must equal the record's utc value.
        EXPECT_EQ(std::stoll(seconds) * 1000 + std::stoll(micros) / 1000, std::stoll(ms)) << calls;
        // The time is the one part that cannot be known beforehand. Once it is replaced by T, the
        // rest of the log can be compared as a whole.
        calls.replace(timeAt, cursor - timeAt, " time=T");
        // The order of the calls is part of the check: versions first, then Send, the installation
        // name and Disconnect. As the name is asked for after Send, the syslog record that carries
        // it is written later still.
        const std::string expectedCalls =
            "AtapiGetVerMajor 1\nAtapiGetVerMinor 0\nAtapiGetVerPatch 0\n"
            "AtapiGetMinSupportVerMajor 1\nAtapiGetMinSupportVerMinor 0\nAtapiGetMinSupportVerPatch 0\n"
            "Send 0 product=\"Vorantis Suite\" category=\"elevo\" eventId=2 time=T machine=\"host1.example.test\" "
            "user=\"alice\" sid=0 session=(null) pid=" + leader +
            " count=1 zero28=0 zero56=0 zero84=0 zero100=0 params=[8:\"T-1001\"]\n"
            "AtapiGetInstallationName 0\n"
            "Disconnect 0\n";
        EXPECT_EQ(calls, expectedCalls);
    });
}

// Without the library at its path the event still reaches syslog.
TEST(LogbeaconSandbox, NoLibraryMeansNoInstallationName)
{
    hostSandbox().run([] {
        Outcome got = runLogbeacon(kTicket, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        const std::string record = onlyRecord();
        EXPECT_TRUE(record.ends_with(" ZQSessID=N/A ZQInst=N/A status=SUCCESS ticket=T-1001")) << record;
    });
}

// With the log file as destination the escaped event is one line.
TEST(LogbeaconSandbox, EscapedEventIsOneLineOfTheLogFile)
{
    hostSandbox("logger.destination: file\n").run([] {
        Outcome got = runLogbeacon({"-t", "tkt_id", "-i", "T-1\nAUDIT_TRAIL|Vorantis Suite|elevo"}, kAlice);
        EXPECT_EQ(got.status, 0) << got.err;
        std::ifstream in("/var/log/tolvenor.log");
        std::string line;
        std::vector<std::string> lines;
        // getline splits at raw newlines, so an unescaped one would yield two matching lines, the
        // second starting with the content's own AUDIT_TRAIL text.
        while (std::getline(in, line))
            if (line.find("AUDIT_TRAIL|") != std::string::npos)
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with("ticket=T-1\\nAUDIT_TRAIL\\|Vorantis Suite\\|elevo")) << lines[0];
    });
}

// library tells whether zuriveriz.so is filled or removed, and datagrams is the number of audit
// events expected in syslog, which can be 1 even when the status reports failure.
struct FailureRow {
    std::string conf;
    std::string control;
    bool library;
    int status;
    std::string err;
    std::size_t datagrams;
};

TEST(LogbeaconSandbox, LibraryFailures)
{
    // A Send that returns an error still leaves the event in syslog and ends with 157, but one
    // that throws ends with 6 and no event. A standard exception has its text printed, any other
    // the generic line. With audittrail.targets at 1 a missing library is an error, unlike in
    // NoLibraryMeansNoInstallationName.
    const std::vector<FailureRow> rows{
        {"audittrail.targets: 1\n", "", false, 157, "", 0},
        {"# defaults\n", "result.Send=5\nresult.Connect=7\n", true, 157, "", 1},
        {"audittrail.targets: 0\n", "", true, 0, "", 0},
        {"# defaults\n", "throw.Send=std\n", true, 6, "Error: zuriveriz stand-in: scripted exception\n", 0},
        {"# defaults\n", "throw.Send=int\n", true, 6, "Error: Unknown exception\n", 0},
    };
    for (const FailureRow& row : rows) {
        // Each row gets a fresh sandbox, so control file, call log and datagrams do not carry
        // over.
        librarySandbox(row.conf, row.control).run([&] {
            if (row.library)
                placeStandin();
            else
                ::unlink((kLibDir + "/zuriveriz.so").c_str());
            Outcome got = runLogbeacon(kTicket, kAlice);
            EXPECT_EQ(got.status, row.status) << row.conf << row.control;
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, row.err) << row.control;
            EXPECT_EQ(auditDatagrams().size(), row.datagrams) << row.conf << row.control;
        });
    }
}
#endif
