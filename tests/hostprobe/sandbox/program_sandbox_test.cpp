// The real hostprobe program on the fixed paths, in private mounts: the
// temporary roots of root and of uid 65534, planted entries, Kerberos
// configuration fixtures, a full file system, the password in argv, check
// scripts that cannot be started, the data directories of two ordinary
// users and a run started with standard output closed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "hostprobe/payload.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"
#include "tests/support/program_streams.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::ChildResult;
using vexo::test::readFile;
using vexo::test::Sandbox;
using vexo::test::writeFile;

struct RunOptions {
    bool asNobody = false;
    bool asPid1 = false;        // in a new PID namespace, so the pid is 1
    uid_t asUser = 0;           // another ordinary user (uid and gid)
    rlim_t processLimit = 0;    // RLIMIT_NPROC when not 0
    bool closedStdout = false;  // started with descriptor 1 closed
    std::string krb5Config = "/etc/hp-empty-krb5.conf";  // "" leaves KRB5_CONFIG unset
};

const auto RUN_DEADLINE = std::chrono::seconds(300);
const int HANDSHAKE_MS = 30000;

void dropTo(uid_t id) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
        ::_exit(97);
    }
}

[[noreturn]] void execProgram(const std::vector<std::string>& words, const RunOptions& options) {
    if (options.asNobody) {
        dropTo(65534);
    } else if (options.asUser != 0) {
        dropTo(options.asUser);
    }
    if (options.krb5Config.empty()) {
        ::unsetenv("KRB5_CONFIG");
    } else {
        ::setenv("KRB5_CONFIG", options.krb5Config.c_str(), 1);
    }
    std::vector<std::string> all{HOSTPROBE_BINARY};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : all) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(96);
}

// The exit status, or -1 (and the process killed) when it is not done
// within the deadline.
int waitFor(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    int raw = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        if (done < 0) {
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the run did not end within its deadline";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// One byte through a pipe, waited for at most HANDSHAKE_MS.
bool signalled(int fd) {
    struct pollfd waiter {};
    waiter.fd = fd;
    waiter.events = POLLIN;
    char byte = 0;
    return ::poll(&waiter, 1, HANDSHAKE_MS) == 1 && ::read(fd, &byte, 1) == 1;
}

// Waits for bytes on a non-blocking reader (HANDSHAKE_MS at most) and adds
// what there is to `text`; false when nothing came.
bool signalled(int fd, std::string& text, char* buffer, std::size_t size) {
    struct pollfd waiter {};
    waiter.fd = fd;
    waiter.events = POLLIN;
    if (::poll(&waiter, 1, HANDSHAKE_MS) != 1) {
        return false;
    }
    ssize_t n = ::read(fd, buffer, size);
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The process limit counts the processes of a user in a user namespace;
// one of the run's own, with every id mapped to itself, counts only the
// run's processes, whatever else runs as that user on the machine. The
// child unshares; the parent, privileged outside, writes the maps.
void enterOwnUserNamespace(int ready, int go) {
    char byte = 1;
    if (::unshare(CLONE_NEWUSER) != 0 || ::write(ready, &byte, 1) != 1 || !signalled(go)) {
        ::_exit(95);
    }
}

bool mapIdsOf(pid_t pid, int ready, int go) {
    std::string proc = "/proc/" + std::to_string(pid);
    bool mapped = signalled(ready) && writeText(proc + "/uid_map", "0 0 4294967295\n") &&
                  writeText(proc + "/gid_map", "0 0 4294967295\n");
    // A child gone meanwhile (its wait for the word timed out) is an answer.
    return mapped && vexo::test::writeToPeer(go, "\1");
}

// Runs the program inside the sandbox body with its output captured.
ChildResult runProgram(const std::vector<std::string>& words, const RunOptions& options = {}) {
    ChildResult result;
    const char* outPath = "/run/hp-out";
    const char* errPath = "/run/hp-err";
    int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int ready[2];
    int go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return result;
    }
    if (options.asPid1 && ::unshare(CLONE_NEWPID) != 0) {
        ADD_FAILURE() << "unshare(CLONE_NEWPID)";
        return result;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // Standard input as a shell leaves it, whatever the test runner's is.
        int in = ::open("/dev/null", O_RDONLY);
        if (in != STDIN_FILENO) {
            ::dup2(in, STDIN_FILENO);
            ::close(in);
        }
        if (options.closedStdout) {
            ::close(STDOUT_FILENO);
        } else {
            ::dup2(out, STDOUT_FILENO);
        }
        ::dup2(err, STDERR_FILENO);
        ::close(out);
        ::close(err);
        if (options.processLimit != 0) {
            enterOwnUserNamespace(ready[1], go[0]);
            struct rlimit limit {options.processLimit, options.processLimit};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
                ::_exit(94);
            }
            // A sanitizer build's leak check starts a thread at exit, which
            // the limit forbids; it is the program's status that is tested.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        }
        execProgram(words, options);
    }
    ::close(out);
    ::close(err);
    ::close(ready[1]);
    ::close(go[0]);
    if (options.processLimit != 0 && !mapIdsOf(pid, ready[0], go[1])) {
        ADD_FAILURE() << "cannot map the ids of the run's user namespace";
    }
    ::close(ready[0]);
    ::close(go[1]);
    result.status = waitFor(pid);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// A run that got through the checks: the host set's findings decide
// between 0, 2 and 3.
bool ranThrough(int status) {
    return status == 0 || status == 2 || status == 3;
}

bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

Sandbox& withEmptyKrb5(Sandbox& sb) {
    return sb.seed("/etc/hp-empty-krb5.conf", "");
}

TEST(ProgramSandbox, RootTempPathRules) {
    Sandbox sb;
    withEmptyKrb5(sb)
        .seedDir("/var/hp-g0", 0775, 0, 0)
        .seedDir("/var/hp-g1", 0775, 0, 1)
        .seedDir("/var/hp-real", 0755)
        .seedLink("/var/hp-link", "/var/hp-real");
    sb.run([] {
        ::chmod("/var/hp-g0", 0775);
        ::chmod("/var/hp-g1", 0775);
        ChildResult tmp = runProgram({"-m", "/tmp", "-t", "os"});
        EXPECT_EQ(tmp.status, 1);
        // The product's two lines, then the directory at fault and why.
        auto refusal = [](const std::string& path, const std::string& why) {
            return "The temporary file path '" + path + "' is not a secure path.\n"
                   "Either there exists directory along the path that is a symlink, writable by users other than "
                   "root or does not exist.\n" + why + "\n";
        };
        EXPECT_EQ(tmp.err, refusal("/tmp", "/tmp: writable by others"));
        EXPECT_TRUE(ranThrough(runProgram({"-m", "/var/hp-g0", "-t", "os"}).status));
        const std::pair<const char*, const char*> refused[] = {
            {"/var/hp-g1/sub", "/var/hp-g1: writable by its group (gid 1)"},
            {"/var/hp-link", "/var/hp-link: a symbolic link"},
            {"/var/hp-missing", "/var/hp-missing: No such file or directory"},
        };
        for (const auto& [path, why] : refused) {
            ChildResult r = runProgram({"-m", path, "-t", "os"});
            EXPECT_EQ(r.status, 1) << path;
            EXPECT_EQ(r.err, refusal(path, why));
        }
        for (const char* bad : {"tmp", "/"}) {
            ChildResult r = runProgram({"-m", bad, "-t", "os"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("The temporary file path '") + bad +
                                 "' must start with '/' and not be the root directory.\n");
        }
        // Nothing was left in the accepted root.
        EXPECT_EQ(vexo::test::shell("test -z \"$(ls -A /var/hp-g0)\""), 0);
    });
}

TEST(ProgramSandbox, NobodyUsesTmpAndKeepsDataDirectory) {
    Sandbox sb;
    withEmptyKrb5(sb);
    sb.run([] {
        ChildResult r = runProgram({"-m", "/tmp", "-t", "os"}, {.asNobody = true});
        EXPECT_TRUE(ranThrough(r.status)) << r.err;
        EXPECT_TRUE(lexists("/tmp/hostprobe_var_65534"));
        ChildResult byDefault = runProgram({"-t", "os"}, {.asNobody = true});
        EXPECT_TRUE(ranThrough(byDefault.status)) << byDefault.err;
        EXPECT_EQ(vexo::test::shell("ls /tmp | grep -q '^hostprobe_65534_'"), 1);
    });
}

TEST(ProgramSandbox, RootDefaultRootLeavesNothingUnderVar) {
    Sandbox sb;
    withEmptyKrb5(sb);
    sb.run([] {
        vexo::test::shell("rm -rf /var/vorantis");
        ChildResult r = runProgram({"-t", "os"});
        EXPECT_TRUE(ranThrough(r.status)) << r.err;
        EXPECT_FALSE(lexists("/var/vorantis"));
        // An existing tree keeps everything but the run's own directories.
        ASSERT_EQ(vexo::test::shell("mkdir -p /var/vorantis/tmp && touch /var/vorantis/keep"), 0);
        ChildResult again = runProgram({"-t", "os"});
        EXPECT_TRUE(ranThrough(again.status)) << again.err;
        EXPECT_TRUE(lexists("/var/vorantis/keep"));
        EXPECT_EQ(vexo::test::shell("test -z \"$(ls -A /var/vorantis/tmp)\""), 0);
    });
}

TEST(ProgramSandbox, LinkAtVarTreeIsLeftAlone) {
    Sandbox sb;
    withEmptyKrb5(sb).seedDir("/var/elsewhere", 0755).seedLink("/var/vorantis", "/var/elsewhere");
    sb.run([] {
        ChildResult r = runProgram({"-t", "os"});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "Error in getting the temporary directory\n/var/vorantis: Not a directory\n");
        struct stat st;
        ASSERT_EQ(::lstat("/var/vorantis", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(vexo::test::shell("test -z \"$(ls -A /var/elsewhere)\""), 0);
    });
}

TEST(ProgramSandbox, PlantedWorkDirectoryIsRefused) {
    for (bool link : {false, true}) {
        Sandbox sb;
        withEmptyKrb5(sb).seedDir("/var/target", 0755);
        if (link) {
            sb.seedLink("/tmp/hostprobe_65534_1", "/var/target");
        } else {
            sb.seedDir("/tmp/hostprobe_65534_1", 0755, 0, 0);
        }
        sb.run([&] {
            ChildResult r = runProgram({"-t", "os"}, {.asNobody = true, .asPid1 = true});
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err, std::string("Cannot create temp dir: /tmp/hostprobe_65534_1/\n/tmp/hostprobe_65534_1/: ") +
                                 (link ? "a symbolic link\n" : "owned by uid 0, not by this user\n"));
            EXPECT_TRUE(lexists("/tmp/hostprobe_65534_1"));
        });
    }
}

TEST(ProgramSandbox, ForeignDataDirectoryIsRefused) {
    Sandbox sb;
    withEmptyKrb5(sb).seedDir("/tmp/hostprobe_var_65534", 0755, 0, 0);
    sb.run([] {
        ChildResult r = runProgram({"-t", "os"}, {.asNobody = true});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "cannot create temp dir: /tmp/hostprobe_var_65534/\n"
                         "/tmp/hostprobe_var_65534/: owned by uid 0, not by this user\n");
        EXPECT_TRUE(lexists("/tmp/hostprobe_var_65534"));
    });
}

struct UserRow {
    uid_t uid;
    const char* dataDir;
};

// Each ordinary user's data directory stays after the run; the next user
// gets one of their own instead of being refused.
TEST(ProgramSandbox, OrdinaryUsersRunOneAfterAnother) {
    const UserRow rows[] = {{65534, "/tmp/hostprobe_var_65534"}, {1, "/tmp/hostprobe_var_1"}};
    Sandbox sb;
    withEmptyKrb5(sb);
    sb.run([&] {
        for (const UserRow& row : rows) {
            ChildResult r = runProgram({"-t", "os"}, {.asUser = row.uid});
            EXPECT_TRUE(ranThrough(r.status)) << row.uid << ": " << r.err;
            EXPECT_NE(r.out.find("OSCHK    : "), std::string::npos) << row.uid;
        }
        for (const UserRow& row : rows) {
            struct stat st {};
            ASSERT_EQ(::lstat(row.dataDir, &st), 0) << row.dataDir;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << row.dataDir;
            EXPECT_EQ(st.st_uid, row.uid) << row.dataDir;
        }
        EXPECT_FALSE(lexists("/tmp/hostprobe_var"));
    });
}

// The six tests of the host set's scripts, as the console shows them.
struct ScriptTestLine {
    const char* id;
    const char* description;
};

const ScriptTestLine HOST_SCRIPT_TESTS[] = {
    {"OSCHK", "Verify that this is a supported OS"},
    {"PATCH", "Linux patch check"},
    {"PORTMAP", "Verify that portmap or rpcbind is installed"},
    {"PERL", "Verify perl is present and is a good version"},
    {"SAMBA", "Inspecting Samba installation"},
    {"NSCD", "Check if Name Service Caching Daemon is running"},
};

const char* const HOST_SCRIPTS[] = {"linuxcheck.sh", "portmapcheck.sh", "perlcheck.sh", "sambacheck.sh",
                                    "nscdcheck.sh"};

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

struct UnstartableRow {
    const char* name;
    bool processLimit;      // as 65534 with at most one process
    const char* planted;    // "dir" or "link" named stderr in root's reused work directory
    const char* reason;
};

// Shown in test names and failure messages.
void PrintTo(const UnstartableRow& row, std::ostream* os) {
    *os << row.name;
}

const UnstartableRow UNSTARTABLE_ROWS[] = {
    {"ProcessLimit", true, "", "Resource temporarily unavailable"},
    {"StderrDirectory", false, "dir", "Is a directory"},
    {"StderrDanglingLink", false, "link", "Too many levels of symbolic links"},
};

class UnstartableScripts : public ::testing::TestWithParam<UnstartableRow> {};

// A script that cannot be started fails its tests, on the console, in the
// XML report and in the exit status; the start failure stays on standard
// error.
TEST_P(UnstartableScripts, FailTheirTests) {
    const UnstartableRow& row = GetParam();
    const std::string root = row.processLimit ? "/tmp" : "/var/hp-root";
    const std::string workDir = root + (row.processLimit ? "/hostprobe_65534_1/" : "/hostprobe_0_1/");
    Sandbox sb;
    withEmptyKrb5(sb);
    if (std::string(row.planted) == "dir") {
        sb.seedDir(workDir + "stderr", 0755);
    } else if (std::string(row.planted) == "link") {
        sb.seedDir(workDir, 0755).seedLink(workDir + "stderr", root + "/nowhere");
    }
    sb.run([&] {
        std::vector<std::string> words{"-t", "os", "-x", "/tmp/hp-report.xml"};
        if (!row.processLimit) {
            words.insert(words.begin(), {"-m", root});
        }
        RunOptions options{.asNobody = row.processLimit, .asPid1 = true};
        options.processLimit = row.processLimit ? 1 : 0;
        ChildResult r = runProgram(words, options);
        EXPECT_EQ(r.status, 3) << r.err;
        for (const char* script : HOST_SCRIPTS) {
            EXPECT_NE(r.err.find(" Error running " + workDir + script + "\neror is : " + row.reason + "\n"),
                      std::string::npos)
                << script << "\n" << r.err;
        }
        const std::string comment = std::string("Unable to run the check script: ") + row.reason;
        std::string report = readFile("/tmp/hp-report.xml");
        for (const ScriptTestLine& test : HOST_SCRIPT_TESTS) {
            EXPECT_NE(r.out.find(padded(test.id, 8) + " : " + padded(test.description, 60) + ": Failed\n" +
                                 "         : " + comment + "\n\n"),
                      std::string::npos)
                << test.id << "\n" << r.out;
            EXPECT_NE(report.find(std::string("<result test=\"") + test.id + "\" desc=\"" + test.description +
                                  "\" result=\"3\">\n<comment><![CDATA[" + comment + "]]></comment>\n</result>\n"),
                      std::string::npos)
                << test.id << "\n" << report;
        }
        EXPECT_NE(r.out.find(" serious issues were encountered during check."), std::string::npos) << r.out;
    });
}

INSTANTIATE_TEST_SUITE_P(ProgramSandbox, UnstartableScripts, ::testing::ValuesIn(UNSTARTABLE_ROWS),
                         [](const ::testing::TestParamInfo<UnstartableRow>& info) { return info.param.name; });

struct ClosedStdoutRow {
    const char* name;
    std::vector<std::string> words;  // after "-m /var/hp-closed"
    const char* xmlFile;             // nullptr: "-x -"
    bool syslog;                     // "/dev/log" listens (its socket is then the first descriptor kept)
};

void PrintTo(const ClosedStdoutRow& row, std::ostream* os) {
    *os << row.name;
}

const ClosedStdoutRow CLOSED_STDOUT_ROWS[] = {
    {"XmlToStandardOutput", {"-t", "os", "-x", "-"}, nullptr, false},
    {"XmlToStandardOutputWithSyslog", {"-t", "os", "-x", "-"}, nullptr, true},
    {"XmlToStandardOutputVerbose", {"-V", "-t", "os", "-x", "-"}, nullptr, false},
    {"XmlToFile", {"-t", "os", "-x", "/tmp/hp-closed.xml"}, "/tmp/hp-closed.xml", false},
};

class ClosedStdout : public ::testing::TestWithParam<ClosedStdoutRow> {};

// The exit status a finished report stands for: 3 with a failed result, 2
// with a warning and no failure, else 0.
int statusOfReport(const std::string& document) {
    if (document.find("\" result=\"3\">\n") != std::string::npos) {
        return 3;
    }
    return document.find("\" result=\"2\">\n") != std::string::npos ? 2 : 0;
}

// Started with standard output closed, the run writes its console and the
// "-x -" document to /dev/null, never into its log, its work area or the
// syslog socket, and ends as its own report says (0 with "-x -"), whatever
// the host's checks find. The reused work directory's log has a second
// link, so it can be read after the clean-up; with -V the work area stays
// anyway.
TEST_P(ClosedStdout, NothingOfTheReportLandsInTheWorkArea) {
    const ClosedStdoutRow& row = GetParam();
    const std::string root = "/var/hp-closed";
    const std::string workDir = root + "/hostprobe_0_1/";
    Sandbox sb;
    withEmptyKrb5(sb).seedDir(workDir, 0755).seed(workDir + "log", "");
    sb.run([&] {
        if (!row.syslog) {
            ::unlink("/dev/log");
        }
        ASSERT_EQ(::link((workDir + "log").c_str(), (root + "/log.kept").c_str()), 0);
        std::vector<std::string> words{"-m", root};
        words.insert(words.end(), row.words.begin(), row.words.end());
        ChildResult closed = runProgram(words, {.asPid1 = true, .closedStdout = true});
        std::string written = readFile(root + "/log.kept") + readFile(workDir + "log") + readFile(workDir + "stderr");
        for (const std::string& datagram : Sandbox::syslog().drain()) {
            written += datagram;
        }
        EXPECT_EQ(written.find("<hostprobe>"), std::string::npos) << written;
        EXPECT_EQ(written.find("Verify that this is a supported OS"), std::string::npos) << written;
        if (row.xmlFile == nullptr) {
            EXPECT_EQ(closed.status, 0) << closed.err;
            return;
        }
        std::string document = readFile(row.xmlFile);
        EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << document;
        EXPECT_NE(document.find("<result test=\"OSCHK\""), std::string::npos) << document;
        const std::string end = "</result>\n</results>\n</hostprobe>\n";
        ASSERT_GE(document.size(), end.size()) << document;
        EXPECT_EQ(document.substr(document.size() - end.size()), end) << document;
        EXPECT_EQ(closed.status, statusOfReport(document)) << closed.err << document;
    });
}

INSTANTIATE_TEST_SUITE_P(ProgramSandbox, ClosedStdout, ::testing::ValuesIn(CLOSED_STDOUT_ROWS),
                         [](const ::testing::TestParamInfo<ClosedStdoutRow>& info) { return info.param.name; });

TEST(ProgramSandbox, FullFileSystemStopsThePayload) {
    Sandbox sb;
    withEmptyKrb5(sb).seedDir("/var/small", 0755);
    sb.run([] {
        ASSERT_EQ(::mount("hp-small", "/var/small", "tmpfs", 0, "size=16k,mode=0755"), 0);
        ChildResult r = runProgram({"-m", "/var/small", "-t", "os"});
        EXPECT_EQ(r.status, 4);
        const std::string prefix = "Make Payload Files Error: Cannot create file /var/small/hostprobe_0_";
        const std::string suffix = ": No space left on device\n";
        ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
        ASSERT_GE(r.err.size(), prefix.size() + suffix.size());
        EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix);
        std::string path = r.err.substr(0, r.err.size() - suffix.size());
        std::string name = path.substr(path.rfind('/') + 1);
        bool known = false;
        for (const char* payload : vexo::payloadNames) {
            known = known || name == payload;
        }
        EXPECT_TRUE(known) << name;
    });
}

TEST(ProgramSandbox, KerberosConfigurationFailures) {
    Sandbox sb;
    withEmptyKrb5(sb)
        .seed("/etc/hp-include.conf", "include /nonexistent/x.conf\n")
        .seed("/etc/hp-bad.conf", "[libdefaults\n");
    sb.run([] {
        ChildResult include = runProgram({"-t", "os"}, {.krb5Config = "/etc/hp-include.conf"});
        EXPECT_EQ(include.status, 3);
        EXPECT_EQ(include.err,
                  "Failed to initialize Kerberos context during check. init context: Included profile file could "
                  "not be read\n");
        ChildResult bad = runProgram({"-t", "os"}, {.krb5Config = "/etc/hp-bad.conf"});
        EXPECT_EQ(bad.status, 3);
        EXPECT_EQ(bad.err,
                  "Failed to initialize Kerberos context during check. init context: Improper format of Kerberos "
                  "configuration file\n");
        EXPECT_EQ(readFile("/etc/hp-bad.conf"), "[libdefaults\n");
        EXPECT_FALSE(lexists("/etc/hp-bad.conf.bad"));
        EXPECT_FALSE(lexists("/var/vorantis"));  // cleaned up after the failure
    });
}

TEST(ProgramSandbox, MalformedSystemKrb5ConfIsNotMoved) {
    Sandbox sb;
    sb.seed("/etc/krb5.conf", "[libdefaults\n");
    sb.run([] {
        ::unlink("/etc/krb5.conf.bad");
        ChildResult r = runProgram({"-t", "os"}, {.krb5Config = ""});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err,
                  "Failed to initialize Kerberos context during check. init context: Improper format of Kerberos "
                  "configuration file\n");
        EXPECT_EQ(readFile("/etc/krb5.conf"), "[libdefaults\n");
        EXPECT_FALSE(lexists("/etc/krb5.conf.bad"));
    });
}

// While the run waits to write its report into a FIFO, the password is no
// longer in its command line. The FIFO has its reader from the start (one
// without is refused at once), and its buffer is full, so the report waits;
// the test's own writer keeps the reader from seeing an end before the
// run's report.
TEST(ProgramSandbox, PasswordNotInCommandLine) {
    Sandbox sb;
    withEmptyKrb5(sb);
    sb.run([] {
        ASSERT_EQ(::mkfifo("/run/report.fifo", 0600), 0);
        int reader = ::open("/run/report.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        int filler = ::open("/run/report.fifo", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        std::size_t filled = 0;
        for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;) {
            filled += static_cast<std::size_t>(n);
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            execProgram({"-t", "os", "-p", "S3cr3tPW", "-x", "/run/report.fifo"}, RunOptions{});
        }
        // The banner is written to the log once the options are read.
        std::string log = "/var/vorantis/tmp/hostprobe_0_" + std::to_string(pid) + "/log";
        for (int i = 0; i < 1000 && readFile(log).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (readFile(log).empty()) {
            ::kill(pid, SIGKILL);
            waitFor(pid);
            FAIL() << "the run never reached its report";
        }
        std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_NE(cmdline.find("-p"), std::string::npos);
        EXPECT_EQ(cmdline.find("S3cr3tPW"), std::string::npos);
        std::string report;
        char buffer[4096];
        auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
        while (report.find("</hostprobe>") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (!signalled(reader, report, buffer, sizeof buffer)) {
                break;
            }
        }
        ::close(filler);
        ::close(reader);
        EXPECT_EQ(report.rfind(std::string(filled, 'f'), 0), 0u);
        EXPECT_NE(report.find("</hostprobe>"), std::string::npos);
        EXPECT_TRUE(ranThrough(waitFor(pid)));
    });
}

}  // namespace
