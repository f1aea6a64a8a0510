// The run driver with doubles of the check groups: order of the groups,
// failed tests made from exceptions, summary lines, exit status, reports and
// the work area's life. Every run happens in a forked child.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "hostprobe/driver.h"
#include "hostprobe/payload.h"
#include "tests/hostprobe/support/check_doubles.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"

namespace {

using vexo::test::Args;
using vexo::test::checkDoubles;
using vexo::test::ChildResult;
using vexo::test::DoubleAction;
using vexo::test::DoubleBehaviour;
using vexo::test::readFile;
using vexo::test::RunRoot;
using vexo::test::runIsolated;

const char CALLS_MARK[] = "\n@@calls:";

struct RunOutcome {
    ChildResult result;
    std::string calls;    // entry points called, comma-separated
    std::string workDir;  // the run's work directory
};

using Setup = std::function<void(const std::string& workDir)>;

// Runs main's guard with the words after "-m <root>" in a child, with the
// doubles as `behaviour` says.
RunOutcome runHostprobe(const RunRoot& root, const std::vector<std::string>& words,
                 const std::map<std::string, DoubleBehaviour>& behaviour = {}, const Setup& setup = nullptr) {
    RunOutcome run;
    run.workDir = root.path() + "/hostprobe_" + std::to_string(::geteuid()) + "_";
    run.result = runIsolated(root.path(), [&] {
        ::setenv("KRB5_CONFIG", (root.path() + "/krb5.conf").c_str(), 1);
        checkDoubles().behaviour = behaviour;
        std::string workDir = root.path() + "/hostprobe_" + std::to_string(::geteuid()) + "_" +
                              std::to_string(::getpid()) + "/";
        if (setup) {
            setup(workDir);
        }
        std::vector<std::string> all{"hostprobe", "-m", root.path()};
        all.insert(all.end(), words.begin(), words.end());
        Args args(all);
        int status = vexo::guardedMain(args.argc(), args.argv());
        std::string calls;
        for (const std::string& c : checkDoubles().calls) {
            calls += c + ",";
        }
        std::cerr << CALLS_MARK << calls << "\n@@pid:" << ::getpid() << "\n";
        return status;
    });
    std::string& err = run.result.err;
    std::size_t mark = err.find(CALLS_MARK);
    if (mark != std::string::npos) {
        std::istringstream tail(err.substr(mark + sizeof CALLS_MARK - 1));
        std::getline(tail, run.calls);
        std::string pidLine;
        std::getline(tail, pidLine);
        run.workDir += pidLine.substr(pidLine.find(':') + 1) + "/";
        err.erase(mark);
    }
    return run;
}

DoubleBehaviour makes(std::initializer_list<std::pair<const char*, vexo::TestStatus>> tests) {
    DoubleBehaviour b;
    for (const auto& [id, status] : tests) {
        b.tests.push_back({id, std::string("Check ") + id, status, {}});
    }
    return b;
}

DoubleBehaviour acting(DoubleAction action, const std::string& text = "x") {
    DoubleBehaviour b;
    b.action = action;
    b.text = text;
    return b;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The data directory a run of this user makes under `root`.
std::string dataDirOf(const RunRoot& root) {
    uid_t euid = ::geteuid();
    return root.path() + (euid == 0 ? "/hostprobe_var" : "/hostprobe_var_" + std::to_string(euid));
}

std::string summaryOf(const std::string& out) {
    std::string summary;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" : ") == std::string::npos && !line.empty()) {
            summary += line + "\n";
        }
    }
    return summary;
}

TEST(Driver, OsRunCallsHostGroupsOnlyAndCleansUp) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.calls, "hostDiagnostics,runOsChecks,");
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "");
    EXPECT_FALSE(exists(run.workDir)) << run.workDir;
    EXPECT_EQ(exists(dataDirOf(root)), ::geteuid() != 0);
}

TEST(Driver, DefaultRunCallsEveryGroupInOrder) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"Example.COM"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.calls,
              "hostDiagnostics,runOsChecks,runNetCheckScript,checkDnsHealth,checkSshVersion,domainDiagnostics,");
}

TEST(Driver, NetRunSkipsHostGroup) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "net", "x.com"});
    EXPECT_EQ(run.calls, "hostDiagnostics,runNetCheckScript,checkDnsHealth,checkSshVersion,");
}

TEST(Driver, SummaryPluralForms) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os"},
                           {{"hostDiagnostics", makes({{"F1", vexo::Failed}, {"W1", vexo::Warning}})},
                            {"runOsChecks",
                             makes({{"F2", vexo::Failed}, {"W2", vexo::Warning}, {"W3", vexo::Warning}})}});
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(summaryOf(run.result.out),
              "2 serious issues were encountered during check. These must be fixed before proceeding\n"
              "3 warnings were encountered during check. We recommend checking these before proceeding\n");
}

TEST(Driver, SummarySingularForms) {
    RunRoot root;
    RunOutcome warning = runHostprobe(root, {"-t", "os"}, {{"runOsChecks", makes({{"W1", vexo::Warning}})}});
    EXPECT_EQ(warning.result.status, 2);
    EXPECT_EQ(summaryOf(warning.result.out),
              "1 warning was encountered during check. We recommend checking this before proceeding\n");
    RunOutcome failure = runHostprobe(root, {"-t", "os"}, {{"runOsChecks", makes({{"F1", vexo::Failed}})}});
    EXPECT_EQ(failure.result.status, 3);
    EXPECT_EQ(summaryOf(failure.result.out),
              "1 serious issue was encountered during check. This must be fixed before proceeding\n");
    RunOutcome clean = runHostprobe(root, {"-t", "os"}, {{"runOsChecks", makes({{"P1", vexo::Pass}})}});
    EXPECT_EQ(clean.result.status, 0);
    EXPECT_EQ(summaryOf(clean.result.out), "");
}

TEST(Driver, ServerNameAddsNotes) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-s", "dc1", "-t", "net", "x.com"});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out,
              "Note: You specified a server name on the command line. You must specify this on the domlink "
              "command\n"
              "   and in the Vorantis configuration file once you have installed Vorantis Felstrand\n");
}

TEST(Driver, DnsHealthBadDataBecomesFailedTest) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"x.com"}, {{"checkDnsHealth", acting(DoubleAction::ThrowBadData, "x")}});
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(run.calls, "hostDiagnostics,runOsChecks,runNetCheckScript,checkDnsHealth,");
    EXPECT_EQ(run.result.out,
              "DNSCHECK : Analyze DNS servers                                         : Failed\n"
              "         : Failed to choose DNS server.\n"
              "         : x\n"
              "\n"
              "1 serious issue was encountered during check. This must be fixed before proceeding\n");
}

TEST(Driver, UnusableDnsSkipsSshAndDomain) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"x.com"}, {{"checkDnsHealth", acting(DoubleAction::ReturnFalse)}});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.calls, "hostDiagnostics,runOsChecks,runNetCheckScript,checkDnsHealth,");
}

TEST(Driver, ServerOptionDecidesUnderServername) {
    RunRoot root;
    RunOutcome good = runHostprobe(root, {"-s", "dc1", "x.com"}, {{"checkDnsHealth", acting(DoubleAction::ReturnFalse)}});
    EXPECT_EQ(good.calls,
              "hostDiagnostics,runOsChecks,runNetCheckScript,checkDnsHealth,checkServerOption,checkSshVersion,"
              "domainDiagnostics,");
    RunOutcome bad = runHostprobe(root, {"-s", "dc1", "x.com"}, {{"checkServerOption", acting(DoubleAction::ReturnFalse)}});
    EXPECT_EQ(bad.calls, "hostDiagnostics,runOsChecks,runNetCheckScript,checkDnsHealth,checkServerOption,");
}

TEST(Driver, DomainBadDataBecomesFailedTest) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "ad", "x.com"},
                           {{"domainDiagnostics", acting(DoubleAction::ThrowBadData, "no SRV records")}});
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(run.result.out,
              "ADDC     : Check domain                                                : Failed\n"
              "         : Failed to find Domain Controller in DNS.\n"
              "         : no SRV records\n"
              "\n"
              "1 serious issue was encountered during check. This must be fixed before proceeding\n");
}

TEST(Driver, OtherExceptionsReachMainAfterCleanUp) {
    RunRoot root;
    RunOutcome boom = runHostprobe(root, {"-t", "os"}, {{"runOsChecks", acting(DoubleAction::ThrowRuntime, "boom")}});
    EXPECT_EQ(boom.result.status, 3);
    EXPECT_EQ(boom.result.err, "Error: boom\n");
    EXPECT_FALSE(exists(boom.workDir));
    RunOutcome unknown = runHostprobe(root, {"-t", "ad", "x.com"}, {{"domainDiagnostics", acting(DoubleAction::ThrowInt)}});
    EXPECT_EQ(unknown.result.status, 3);
    EXPECT_EQ(unknown.result.err, "Error: Unknown exception\n");
    EXPECT_FALSE(exists(unknown.workDir));
}

// Makes "stderr", one of the run's own files, the one entry of the work
// directory that the clean-up cannot remove: a mount point for root
// (inside the private mounts), a folder with a file in it for anybody else.
DoubleBehaviour blockingCleanUp(DoubleAction action, const std::string& text = "x") {
    DoubleBehaviour b = acting(action, text);
    b.hook = [] {
        if (::geteuid() == 0) {
            vexo::test::writeFile("stderr", "");
            ::mount("/dev/null", "stderr", nullptr, MS_BIND, nullptr);
        } else {
            ::unlink("stderr");
            ::mkdir("stderr", 0755);
            vexo::test::writeFile("stderr/held", "");
        }
    };
    return b;
}

TEST(Driver, FailingCleanUpReachesMainOnTheNormalPath) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os"}, {{"runOsChecks", blockingCleanUp(DoubleAction::Normal)}});
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(run.result.err.rfind("Error: ", 0), 0u) << run.result.err;
    EXPECT_NE(run.result.err.find("Cannot remove file " + run.workDir + "stderr: "), std::string::npos)
        << run.result.err;
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
}

// The first exception wins; the clean-up's own failure is only reported.
TEST(Driver, FailingCleanUpDoesNotHideTheFirstException) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os"},
                                  {{"runOsChecks", blockingCleanUp(DoubleAction::ThrowRuntime, "boom")}});
    EXPECT_EQ(run.result.status, 3);
    ASSERT_GE(run.result.err.size(), 12u);
    EXPECT_EQ(run.result.err.rfind("Error: ", 0), 0u) << run.result.err;
    EXPECT_EQ(run.result.err.substr(run.result.err.size() - 12), "Error: boom\n") << run.result.err;
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 2) << run.result.err;
}

TEST(Driver, VerboseKeepsWorkAreaAndDefersResults) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-V", "-t", "os"}, {{"runOsChecks", makes({{"OSCHK", vexo::Pass}})}});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "OSCHK    : Check OSCHK                                                 : Pass\n");
    EXPECT_EQ(run.result.err, "hostprobe (tolvenor 5.6.1-330)\n\n");
    for (std::size_t i = 0; i < vexo::PAYLOAD_COUNT; ++i) {
        struct stat st;
        std::string path = run.workDir + vexo::payloadNames[i];
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_FALSE(exists(run.workDir + "log"));
    EXPECT_TRUE(exists(dataDirOf(root)));
}

TEST(Driver, LogStreamGoesIntoTheWorkDirectory) {
    RunRoot root;
    DoubleBehaviour logging;
    logging.hook = [] {
        std::clog << "value " << 1.5 << std::endl;
        std::cerr << "LOG[" << readFile("log") << "]";
    };
    RunOutcome run = runHostprobe(root, {"-t", "os"}, {{"hostDiagnostics", logging}});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "LOG[hostprobe (tolvenor 5.6.1-330)\n\nvalue 1.500000\n]");
    EXPECT_FALSE(exists(run.workDir));
}

TEST(Driver, XmlToStandardOutputOnlyAndStatusZero) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os", "-x", "-"}, {{"runOsChecks", makes({{"F1", vexo::Failed}})}});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << run.result.out;
    EXPECT_NE(run.result.out.find("<result test=\"F1\" desc=\"Check F1\" result=\"3\">"), std::string::npos);
    EXPECT_EQ(run.result.out.substr(run.result.out.size() - 13), "</hostprobe>\n");
    std::string path = root.path() + "/stdout.xml";
    vexo::test::writeFile(path, run.result.out);
    EXPECT_EQ(vexo::test::shell("xmllint --noout '" + path + "'"), 0);
}

TEST(Driver, RelativeXmlPathIsInTheStartDirectory) {
    RunRoot root;
    std::string start = root.path() + "/start";
    ASSERT_EQ(::mkdir(start.c_str(), 0755), 0);
    ChildResult r = runIsolated(root.path(), [&] {
        if (::chdir(start.c_str()) != 0) {
            return 90;
        }
        ::setenv("KRB5_CONFIG", (root.path() + "/krb5.conf").c_str(), 1);
        Args args({"hostprobe", "-m", root.path(), "-t", "os", "-x", "report.xml"});
        return vexo::guardedMain(args.argc(), args.argv());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(start + "/report.xml").find("<results>"), std::string::npos);
}

TEST(Driver, UnwritableReportGivesStatusFour) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os", "-x", "/nonexistent/r.xml"});
    EXPECT_EQ(run.result.status, 4);
    EXPECT_EQ(run.result.err,
              "Failed to create or write to file: /nonexistent/r.xml\n"
              "Please ensure the user has permission to create or write to the file.\n"
              "/nonexistent/r.xml: No such file or directory\n");
}

TEST(Driver, PlantedLinkAsWorkDirectoryIsRefused) {
    RunRoot root;
    std::string outside = root.path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    RunOutcome run = runHostprobe(root, {"-t", "os"}, {}, [&](const std::string& workDir) {
        std::string link = workDir.substr(0, workDir.size() - 1);
        if (::symlink(outside.c_str(), link.c_str()) != 0) {
            std::abort();
        }
    });
    EXPECT_EQ(run.result.status, 4);
    EXPECT_EQ(run.result.err, "Cannot create temp dir: " + run.workDir + "\n" + run.workDir + ": a symbolic link\n");
    EXPECT_EQ(run.calls, "");
    struct stat st;
    ASSERT_EQ(::lstat(run.workDir.substr(0, run.workDir.size() - 1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Driver, WorkDirectoryWritableByOthersIsRefused) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "os"}, {}, [&](const std::string& workDir) {
        if (::mkdir(workDir.c_str(), 0777) != 0 || ::chmod(workDir.c_str(), 0777) != 0) {
            std::abort();
        }
    });
    EXPECT_EQ(run.result.status, 4);
    EXPECT_EQ(run.result.err,
              "Cannot create temp dir: " + run.workDir + "\n" + run.workDir + ": writable by other users\n");
    EXPECT_TRUE(exists(run.workDir));  // a refused directory is never removed
}

TEST(Driver, OwnWorkDirectoryIsReusedAndStaleScriptsReplaced) {
    RunRoot root;
    std::string outside = root.path() + "/outside.sh";
    vexo::test::writeFile(outside, "keep");
    RunOutcome run = runHostprobe(root, {"-V", "-t", "os"}, {}, [&](const std::string& workDir) {
        if (::mkdir(workDir.c_str(), 0755) != 0 || ::symlink(outside.c_str(), (workDir + "perlcheck.sh").c_str()) != 0) {
            std::abort();
        }
    });
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    struct stat st;
    ASSERT_EQ(::lstat((run.workDir + "perlcheck.sh").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(readFile(outside), "keep");
}

TEST(Driver, EnvironmentNamesTheTrimmedRoot) {
    RunRoot root;
    ChildResult r = runIsolated(root.path(), [&] {
        ::setenv("KRB5_CONFIG", (root.path() + "/krb5.conf").c_str(), 1);
        Args args({"hostprobe", "-m", root.path() + "/", "-t", "os"});
        int status = vexo::guardedMain(args.argc(), args.argv());
        const char* value = std::getenv("HOSTPROBE_TMP_DIR");
        std::cout << (value != nullptr ? value : "<unset>");
        return status;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, root.path());
}

TEST(Driver, MissingDomainPrintsHelpBeforeAnyWorkArea) {
    RunRoot root;
    RunOutcome run = runHostprobe(root, {"-t", "net"});
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, readFile(std::string(HOSTPROBE_GOLDEN_DIR) + "/help.txt"));
    EXPECT_EQ(run.calls, "");
    EXPECT_FALSE(exists(dataDirOf(root)));
}

}  // namespace
