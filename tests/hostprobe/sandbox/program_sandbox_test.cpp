// The real hostprobe program on the fixed paths, in private mounts: the
// temporary roots of root and of uid 65534, planted entries, Kerberos
// configuration fixtures, a full file system and the password in argv.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "hostprobe/payload.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::ChildResult;
using vexo::test::readFile;
using vexo::test::Sandbox;
using vexo::test::writeFile;

struct RunOptions {
    bool asNobody = false;
    bool asPid1 = false;        // in a new PID namespace, so the pid is 1
    std::string krb5Config = "/etc/hp-empty-krb5.conf";  // "" leaves KRB5_CONFIG unset
};

void dropToNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(97);
    }
}

[[noreturn]] void execProgram(const std::vector<std::string>& words, const RunOptions& options) {
    if (options.asNobody) {
        dropToNobody();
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

int waitFor(pid_t pid) {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) {
        return -1;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Runs the program inside the sandbox body with its output captured.
ChildResult runProgram(const std::vector<std::string>& words, const RunOptions& options = {}) {
    ChildResult result;
    const char* outPath = "/run/hp-out";
    const char* errPath = "/run/hp-err";
    int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.asPid1 && ::unshare(CLONE_NEWPID) != 0) {
        ADD_FAILURE() << "unshare(CLONE_NEWPID)";
        return result;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        execProgram(words, options);
    }
    ::close(out);
    ::close(err);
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

bool exists(const std::string& path) {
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
        EXPECT_EQ(tmp.err,
                  "The temporary file path '/tmp' is not a secure path.\n"
                  "Either there exists directory along the path that is a symlink, writable by users other than "
                  "root or does not exist.\n");
        EXPECT_TRUE(ranThrough(runProgram({"-m", "/var/hp-g0", "-t", "os"}).status));
        EXPECT_EQ(runProgram({"-m", "/var/hp-g1", "-t", "os"}).status, 1);
        EXPECT_EQ(runProgram({"-m", "/var/hp-link", "-t", "os"}).status, 1);
        EXPECT_EQ(runProgram({"-m", "/var/hp-missing", "-t", "os"}).status, 1);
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
        EXPECT_TRUE(exists("/tmp/hostprobe_var"));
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
        EXPECT_FALSE(exists("/var/vorantis"));
        // An existing tree keeps everything but the run's own directories.
        ASSERT_EQ(vexo::test::shell("mkdir -p /var/vorantis/tmp && touch /var/vorantis/keep"), 0);
        ChildResult again = runProgram({"-t", "os"});
        EXPECT_TRUE(ranThrough(again.status)) << again.err;
        EXPECT_TRUE(exists("/var/vorantis/keep"));
        EXPECT_EQ(vexo::test::shell("test -z \"$(ls -A /var/vorantis/tmp)\""), 0);
    });
}

TEST(ProgramSandbox, LinkAtVarTreeIsLeftAlone) {
    Sandbox sb;
    withEmptyKrb5(sb).seedDir("/var/elsewhere", 0755).seedLink("/var/vorantis", "/var/elsewhere");
    sb.run([] {
        ChildResult r = runProgram({"-t", "os"});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "Error in getting the temporary directory\n");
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
            EXPECT_EQ(r.err, "Cannot create temp dir: /tmp/hostprobe_65534_1/\n");
            EXPECT_TRUE(exists("/tmp/hostprobe_65534_1"));
        });
    }
}

TEST(ProgramSandbox, ForeignDataDirectoryIsRefused) {
    Sandbox sb;
    withEmptyKrb5(sb).seedDir("/tmp/hostprobe_var", 0755, 0, 0);
    sb.run([] {
        ChildResult r = runProgram({"-t", "os"}, {.asNobody = true});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "cannot create temp dir: /tmp/hostprobe_var/\n");
        EXPECT_TRUE(exists("/tmp/hostprobe_var"));
    });
}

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
        EXPECT_FALSE(exists("/etc/hp-bad.conf.bad"));
        EXPECT_FALSE(exists("/var/vorantis"));  // cleaned up after the failure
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
        EXPECT_FALSE(exists("/etc/krb5.conf.bad"));
    });
}

// While the run waits to write its report into a FIFO, the password is no
// longer in its command line.
TEST(ProgramSandbox, PasswordNotInCommandLine) {
    Sandbox sb;
    withEmptyKrb5(sb);
    sb.run([] {
        ASSERT_EQ(::mkfifo("/run/report.fifo", 0600), 0);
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
        std::string report = readFile("/run/report.fifo");
        EXPECT_NE(report.find("</hostprobe>"), std::string::npos);
        EXPECT_TRUE(ranThrough(waitFor(pid)));
    });
}

}  // namespace
