// portmapcheck.sh, perlcheck.sh, sambacheck.sh, nscdcheck.sh and
// netcheck.sh over fixture files in private mounts, real tools where the
// scripts probe them and stubs where the program cannot exist on Debian.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/hostprobe/support/payload_run.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::PayloadEnv;
using vexo::test::PayloadRun;
using vexo::test::Sandbox;
using vexo::test::writeFile;

// Compares the whole of the output, so one extra or missing line fails the test. The status must
// be 0 even where `out` holds a W or F line: the scripts report their findings through the output,
// not through the exit status. The three checks do not stop at the first mismatch, so a failing
// run shows its output, its errors and its status together.
void expectClean(const PayloadRun& run, const std::string& out) {
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Hides a file behind /dev/null (a character device: neither a regular nor
// an executable file).
void hide(const std::string& path) {
    // A bind mount needs an existing target, so callers test with exists() first. The assertion
    // leaves this function alone on failure; the caller goes on, with the failure recorded.
    ASSERT_EQ(::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr), 0) << path;
}

// Follows links, so a link whose target is gone counts as absent. A directory or a device counts
// as present, and so does a file that hide() has covered.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ---- PORTMAP ----

const char PORTMAP_WARNING[] =
    "BPORTMAP Verify that portmap or rpcbind is installed\nW\nCCould not install tolvenor-nis package.\n"
    "CPORTMAP not installed. Please install required\nCportmap or rpcbind package, which tolvenor-nis\n"
    "Cdepends on\nE\n";

// The skip is decided before the sandbox is built, on the machine's own files.
TEST(PortmapCheck, RpcbindAlonePasses) {
    if (!exists("/sbin/rpcbind")) {
        GTEST_SKIP() << "rpcbind is not installed";
    }
    Sandbox sandbox;
    sandbox.run([] {
        // With a portmap present as well, a pass would not show that rpcbind is enough by itself.
        ASSERT_FALSE(exists("/sbin/portmap"));
        expectClean(vexo::test::runPayload("portmapcheck.sh"),
                    "BPORTMAP Verify that portmap or rpcbind is installed\nE\n");
    });
}

TEST(PortmapCheck, BothHiddenWarns) {
    Sandbox sandbox;
    sandbox.run([] {
        // An empty file system over the directory removes both programs at once, whichever of them
        // is installed. Where /sbin is a link to /usr/sbin, the mount follows it and covers that
        // directory.
        ASSERT_EQ(::mount("tmpfs", "/sbin", "tmpfs", 0, "size=1m"), 0);
        expectClean(vexo::test::runPayload("portmapcheck.sh"), PORTMAP_WARNING);
    });
}

// ---- PERL ----

const char PERL_HEADER[] = "BPERL Verify perl is present and is a good version\n";
// Answers every call alike, whatever perl code or option it is given: a complaint and status 255,
// as a perl too old for the requested version would.
const char OLD_PERL[] = "#!/bin/sh\necho 'Perl v5.6.0 required' >&2\nexit 255\n";

TEST(PerlCheck, OldPerlFirstInPathIsPassedOver) {
    Sandbox sandbox;
    sandbox.run([] {
        PayloadEnv env;
        // The expected output names /usr/bin/perl and not the stub, so the script must try the
        // stub, reject it and go on to the next candidate.
        env.stubs = {{"perl", OLD_PERL}};
        expectClean(vexo::test::runPayload("perlcheck.sh", env),
                    std::string(PERL_HEADER) + "Vfound Perl: /usr/bin/perl\nE\n");
    });
}

TEST(PerlCheck, DyingModuleIsFatal) {
    Sandbox sandbox;
    sandbox.run([] {
        ::mkdir("/tmp/hp_perl_lib", 0755);
        ::mkdir("/tmp/hp_perl_lib/Getopt", 0755);
        // The directory given with -I is searched before perl's own library, so this file shadows
        // the real Getopt::Long, and its die makes loading the module fail.
        writeFile("/tmp/hp_perl_lib/Getopt/Long.pm", "die \"broken\\n\";\n1;\n");
        PayloadEnv env;
        // The wrapper hands its arguments to the real perl unchanged, so the version test passes
        // and the module is what fails.
        env.stubs = {{"perl", "#!/bin/sh\nexec /usr/bin/perl -I/tmp/hp_perl_lib \"$@\"\n"}};
        PayloadRun run = vexo::test::runPayload("perlcheck.sh", env);
        // The accepted perl is the stub itself, whose path lies under the run's own directory.
        // That directory is known only from the result, so the expected text is built after the
        // run.
        expectClean(run, std::string(PERL_HEADER) + "Vfound Perl: " + run.dir + "stubs/perl\nF\n" +
                             "CFelstrand will not function correctly without Perl module Getopt::Long\nE\n");
    });
}

TEST(PerlCheck, NoPerlAnywhere) {
    Sandbox sandbox;
    sandbox.run([] {
        // Each place that exists is covered in turn. A path that is a link to one already covered
        // now leads to the device too, and covering it again does no harm.
        for (const char* path : {"/usr/bin/perl", "/usr/local/bin/perl", "/opt/bin/perl", "/opt/perl/bin/perl",
                                 "/opt/perl5/bin/perl"}) {
            if (exists(path)) {
                hide(path);
            }
        }
        PayloadEnv env;
        // The old perl stays on the PATH, so the script still finds a candidate and has to refuse
        // it for its version.
        env.stubs = {{"perl", OLD_PERL}};
        expectClean(vexo::test::runPayload("perlcheck.sh", env),
                    std::string(PERL_HEADER) +
                        "F\nCFelstrand will not function correctly without Perl version 5.8 or higher.\nE\n");
    });
}

// ---- SAMBA ----

const char SAMBA_HEADER[] = "BSAMBA Inspecting Samba installation\n";
// Includes the closing E line, so a test appends nothing after it. The blanks before some line
// ends are part of the exact comparison.
const char SAMBA_WARNING[] =
    "W\nCThe installed version of Samba is configured for ADS or SERVER \n"
    "Csecurity mode and may be incompatible with Felstrand. \n"
    "CWe suggest you install Vorantis's Sarvelin v.5.3.0 which is optimized for \n"
    "Cinteroperability with both Felstrand and Active Directory.\nE\n";

// The security value is the one thing that varies, so the ADS and user tests differ in nothing
// else.
std::string smbConf(const std::string& security) {
    return "[global]\n   workgroup = EXAMPLE\n   realm = EXAMPLE.TEST\n   security = " + security + "\n";
}

// "Found Samba version ..." as the installed smbstatus reports itself.
std::string samba_version_line() {
    // Asks the installed program, so the tests hold for whatever Samba version the machine has.
    // For "Version 4.17.12-Debian" the result is "VFound Samba version Version 4.17.12-Debian."
    // with the word twice: once from the script, once from the program. The newline has to go
    // because the full stop follows the version directly.
    std::string version = vexo::test::commandOutput("smbstatus -V 2>/dev/null");
    while (!version.empty() && version.back() == '\n') {
        version.pop_back();
    }
    return "VFound Samba version " + version + ".\n";
}

// Both tools are required by the tests that run without stubs; having just one of them leads to a
// skip.
bool sambaInstalled() {
    return exists("/usr/bin/smbstatus") && exists("/usr/bin/testparm");
}

// Real smbstatus and testparm read the seeded file, so this covers the way the installed tools
// print the setting, which the stubbed tests cannot.
TEST(SambaCheck, SecurityAdsWarns) {
    if (!sambaInstalled()) {
        GTEST_SKIP() << "samba is not installed";
    }
    Sandbox sandbox;
    sandbox.seed("/etc/samba/smb.conf", smbConf("ADS"));
    sandbox.run([] {
        expectClean(vexo::test::runPayload("sambacheck.sh"),
                    std::string(SAMBA_HEADER) + samba_version_line() + SAMBA_WARNING);
    });
}

// The counterpart of the ADS test: the same tools and the same file but for the security value,
// and the output ends right after the version line.
TEST(SambaCheck, SecurityUserPasses) {
    if (!sambaInstalled()) {
        GTEST_SKIP() << "samba is not installed";
    }
    Sandbox sandbox;
    sandbox.seed("/etc/samba/smb.conf", smbConf("user"));
    sandbox.run([] {
        expectClean(vexo::test::runPayload("sambacheck.sh"),
                    std::string(SAMBA_HEADER) + samba_version_line() + "E\n");
    });
}

// "kiv" in any letter case names the product's own build.
TEST(SambaCheck, ProductBuildPassesWithoutConfiguration) {
    Sandbox sandbox;
    // Both this file and the testparm stub say ads, which brings the warning for other builds, so
    // the version text alone can explain the pass.
    sandbox.seed("/etc/samba/smb.conf", smbConf("ads"));
    sandbox.run([] {
        // The letter case must also survive into the output: the version is expected back exactly
        // as the stub printed it.
        for (const std::string version : {"Version 4.2.10-kiv-4.2", "Version 4.2.10-KIV-4.2", "Version 4.2.10-kIv-4.2"}) {
            PayloadEnv env;
            env.stubs = {{"smbstatus", "#!/bin/sh\necho '" + version + "'\n"},
                         {"testparm", "#!/bin/sh\necho 'security = ads'\n"}};
            expectClean(vexo::test::runPayload("sambacheck.sh", env),
                        std::string(SAMBA_HEADER) + "VFound Samba version " + version + ".\nE\n");
        }
    });
}

// Two odd inputs at once. "samba 3" lacks the word Version, and the script then reports "Version
// 2.XX". The testparm stub prints a tab before the name, a tab before the equals sign, none after
// it, and capitals. The 5.3.0-100 of sarvelind leads to a pass.
TEST(SambaCheck, VersionWithoutVersionWordAndBindProxy) {
    Sandbox sandbox;
    sandbox.overlay("/usr/share");
    sandbox.run([] {
        ::mkdir("/usr/share/tolvenor", 0755);
        ::mkdir("/usr/share/tolvenor/sbin", 0755);
        // The output repeats this line as printed, with both blanks after the name. The file is
        // written without a mode, so the chmod that follows makes it executable.
        writeFile("/usr/share/tolvenor/sbin/sarvelind", "#!/bin/sh\necho 'sarvelind  version is 5.3.0-100'\n");
        ::chmod("/usr/share/tolvenor/sbin/sarvelind", 0755);
        PayloadEnv env;
        env.stubs = {{"smbstatus", "#!/bin/sh\necho 'samba 3'\n"},
                     {"testparm", "#!/bin/sh\nprintf '[global]\\n\\tSecurity\\t=Server\\n'\n"}};
        expectClean(vexo::test::runPayload("sambacheck.sh", env),
                    std::string(SAMBA_HEADER) + "VFound Samba version Version 2.XX.\n" +
                        "VFound sarvelind  version is 5.3.0-100\nE\n");
    });
}

TEST(SambaCheck, OldBindProxyStillWarns) {
    Sandbox sandbox;
    sandbox.overlay("/usr/share");
    sandbox.run([] {
        ::mkdir("/usr/share/tolvenor", 0755);
        ::mkdir("/usr/share/tolvenor/sbin", 0755);
        // 5.2.9 lies just below the 5.3.0 that passes in the test before. The expected output has
        // no line about sarvelind at all, just the ADS warning.
        writeFile("/usr/share/tolvenor/sbin/sarvelind", "#!/bin/sh\necho 'sarvelind version is 5.2.9-1'\n");
        ::chmod("/usr/share/tolvenor/sbin/sarvelind", 0755);
        PayloadEnv env;
        env.stubs = {{"smbstatus", "#!/bin/sh\necho 'Version 4.9'\n"},
                     {"testparm", "#!/bin/sh\necho 'security = ADS'\n"}};
        expectClean(vexo::test::runPayload("sambacheck.sh", env),
                    std::string(SAMBA_HEADER) + "VFound Samba version Version 4.9.\n" + SAMBA_WARNING);
    });
}

TEST(SambaCheck, NoSmbstatusPasses) {
    Sandbox sandbox;
    sandbox.run([] {
        // Without Samba on the machine there is nothing to cover, and the test still runs.
        if (exists("/usr/bin/smbstatus")) {
            hide("/usr/bin/smbstatus");
        }
        expectClean(vexo::test::runPayload("sambacheck.sh"),
                    std::string(SAMBA_HEADER) + "VSamba not found in $PATH.\nE\n");
    });
}

// ---- NSCD ----

const char NSCD_HEADER[] = "BNSCD Check if Name Service Caching Daemon is running\n";
// Shared by the test without a daemon and the Solaris one, which reach the same text by different
// rules.
const char NSCD_WARNING[] = "W\nCName Service Caching Daemon is not running\nE\n";

// Runs `body` as pid 1 of a new PID namespace with its own /proc, so ps
// shows only what the body starts; everything it starts dies with it.
void inPidNamespace(const std::function<void()>& body) {
    // This does not move the caller; it decides where its next children go, and the first of them
    // becomes pid 1. Once that child has ended the caller can fork no more, so a sandbox body
    // calls this once, as its last step.
    ASSERT_EQ(::unshare(CLONE_NEWPID), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The mount has to be made in the child, since a proc file system shows the PID namespace
        // of the process that mounts it. The status 95 tells a failed mount from a failed body,
        // which ends with 1.
        if (::mount("proc", "/proc", "proc", 0, nullptr) != 0) {
            ::_exit(95);
        }
        // Failures recorded here stay in the child's copy of the test state, so the exit status
        // has to carry them to the parent. Ending with _exit keeps the child from running on into
        // the rest of the test program.
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal fails here too. The raw value is printed: 256 means the body
    // failed, 24320 (95 times 256) that /proc could not be mounted.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(NscdCheck, RunningDaemonPasses) {
    if (!exists("/usr/sbin/nscd")) {
        GTEST_SKIP() << "nscd is not installed";
    }
    Sandbox sandbox;
    sandbox.run([] {
        inPidNamespace([] {
            ::mkdir("/run/nscd", 0755);
            ::mkdir("/var/cache/nscd", 0755);
            // The shell returns at once with the daemon in the background, so this shows that the
            // shell ran, not that nscd came up. The loop below finds that out.
            ASSERT_EQ(vexo::test::shell("/usr/sbin/nscd -F >/dev/null 2>&1 &"), 0);
            PayloadRun run;
            // nscd takes a moment to come up, longer on a loaded machine.
            for (int i = 0; i < 300; ++i) {
                run = vexo::test::runPayload("nscdcheck.sh");
                // The header ends in a newline, so a W line right after it matches as well. Any
                // output without a warning ends the wait, even a wrong one, and the comparison
                // after the loop judges it. With 300 tries and 100 ms between them, the pauses add
                // up to 30 seconds before the last warning is reported.
                if (run.out.find("\nW\n") == std::string::npos) {
                    break;
                }
                ::usleep(100000);
            }
            expectClean(run, std::string(NSCD_HEADER) + "E\n");
        });
    });
}

// Needs the new PID namespace because the machine may have an nscd of its own, which would turn
// the warning into a pass.
TEST(NscdCheck, NotRunningWarns) {
    Sandbox sandbox;
    sandbox.run([] {
        inPidNamespace([] {
            expectClean(vexo::test::runPayload("nscdcheck.sh"), std::string(NSCD_HEADER) + NSCD_WARNING);
        });
    });
}

TEST(NscdCheck, SolarisWithoutServiceToolWarns) {
    Sandbox sandbox;
    sandbox.run([] {
        // svcadm present, /usr/bin/svcs absent: the service cannot be online,
        // and the nscd rule is not reached.
        ASSERT_EQ(::mount("tmpfs", "/usr/sbin", "tmpfs", 0, "size=1m"), 0);
        writeFile("/usr/sbin/svcadm", "#!/bin/sh\nexit 0\n");
        ::chmod("/usr/sbin/svcadm", 0755);
        PayloadEnv env;
        // Gives 5.10 for -r and SunOS for any other call, including one without arguments. The
        // stub is not affected by the mount over /usr/sbin.
        env.stubs = {{"uname", "#!/bin/sh\ncase \"$1\" in -r) echo 5.10 ;; *) echo SunOS ;; esac\n"}};
        expectClean(vexo::test::runPayload("nscdcheck.sh", env), std::string(NSCD_HEADER) + NSCD_WARNING);
    });
}

// ---- NSHOSTS ----

struct HostsRow {
    // Becomes part of the test's name, so it must be unique and hold just letters and digits.
    const char* name;
    const char* file;     // nullptr: no file
    // Selects the file that is written, the path in the expected header and the uname stub.
    bool aix;
    // nullptr adds no variable to the environment.
    const char* nsorder;  // AIX only
    const char* body;     // expected lines after the header
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const HostsRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

const HostsRow HOSTS_ROWS[] = {
    {"FilesDns", "hosts: files dns\n", false, nullptr, "E\n"},
    {"FilesOnly", "passwd: files\nhosts: files\n", false, nullptr,
     "F\nChostprobe needs dns to resolve hosts\nCPlease add dns to the hosts line in /etc/nsswitch.conf .\nE\n"},
    {"TwoLinesLastLacksDns", "hosts: files dns\n\t hosts: files mdns4\n", false, nullptr,
     "W\nCMultiple lines for hosts have been detected in /etc/nsswitch.conf\nCOnly the last one will be inspected\n"
     "F\nChostprobe needs dns to resolve hosts\nCPlease add dns to the hosts line in /etc/nsswitch.conf .\nE\n"},
    {"TwoLinesLastHasDns", "hosts: files\nhosts: files,dns\n", false, nullptr,
     "W\nCMultiple lines for hosts have been detected in /etc/nsswitch.conf\nCOnly the last one will be inspected\n"
     "E\n"},
    {"CommentedLineIsNoHostsLine", "#hosts: files\nhosts: dns [NOTFOUND=return] files\n", false, nullptr, "E\n"},
    {"DnsMustBeAWord", "hosts: files mdns_minimal dnsx\n", false, nullptr,
     "F\nChostprobe needs dns to resolve hosts\nCPlease add dns to the hosts line in /etc/nsswitch.conf .\nE\n"},
    {"BindCountsOnlyOnAix", "hosts: files bind\n", false, nullptr,
     "F\nChostprobe needs dns to resolve hosts\nCPlease add dns to the hosts line in /etc/nsswitch.conf .\nE\n"},
    {"LastLineWithoutNewline", "hosts: files\nhosts: files dns", false, nullptr,
     "W\nCMultiple lines for hosts have been detected in /etc/nsswitch.conf\nCOnly the last one will be inspected\n"
     "E\n"},
    {"NoFile", nullptr, false, nullptr,
     "F\nChostprobe needs dns to resolve hosts\nCPlease add dns to the hosts line in /etc/nsswitch.conf .\nE\n"},
    {"AixBind", "hosts = local, bind\n", true, nullptr, "E\n"},
    {"AixNoHostsLine", "# nothing\n", true, nullptr, "E\n"},
    {"AixNsorderWithoutBind", "hosts = bind4\n", true, "local,nis",
     "F\nChostprobe needs dns to resolve hosts\nCPlease add bind to the hosts line in /etc/netsvc.conf or global\n"
     "Cenvironment variable NSORDER .\nE\n"},
    {"AixNsorderBind4", "hosts = local\n", true, "local,bind4", "E\n"},
};

class NetCheck : public ::testing::TestWithParam<HostsRow> {};

TEST_P(NetCheck, Row) {
    const HostsRow& row = GetParam();
    Sandbox sandbox;
    sandbox.run([&] {
        const char* path = row.aix ? "/etc/netsvc.conf" : "/etc/nsswitch.conf";
        ::unlink("/etc/nsswitch.conf");
        ::unlink("/etc/netsvc.conf");
        // Both files are gone by now, so a row without text tests a missing file, and the
        // machine's own settings cannot decide the result.
        if (row.file != nullptr) {
            writeFile(path, row.file);
        }
        PayloadEnv env;
        if (row.aix) {
            env.stubs = {{"uname", "#!/bin/sh\necho AIX\n"}};
        }
        if (row.nsorder != nullptr) {
            env.extraEnv.push_back(std::string("NSORDER=") + row.nsorder);
        }
        // The blank before the newline belongs to the header. The path is added here, which is why
        // the rows give just the lines after it.
        expectClean(vexo::test::runPayload("netcheck.sh", env),
                    std::string("BNSHOSTS Check hosts line in ") + path + " \n" + row.body);
    });
}

INSTANTIATE_TEST_SUITE_P(Scripts, NetCheck, ::testing::ValuesIn(HOSTS_ROWS),
                         [](const ::testing::TestParamInfo<HostsRow>& info) { return info.param.name; });

// "local" has no bind and would fail on AIX, so the pass shows that the file alone was judged.
TEST(NetCheckEnv, NsorderIgnoredOffAix) {
    Sandbox sandbox;
    sandbox.seed("/etc/nsswitch.conf", "hosts: files dns\n");
    sandbox.run([] {
        PayloadEnv env;
        env.extraEnv.push_back("NSORDER=local");
        expectClean(vexo::test::runPayload("netcheck.sh", env),
                    "BNSHOSTS Check hosts line in /etc/nsswitch.conf \nE\n");
    });
}

}  // namespace
