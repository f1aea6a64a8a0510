// The script runner over fixture scripts in a temporary work directory: the
// line protocol, the internal-failure block, start failures; and the small
// utilities beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/driver.h"
#include "hostprobe/host_tests.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"
#include "hostprobe/work_area.h"
#include "tests/hostprobe/support/run_child.h"

namespace {

using vexo::test::ChildResult;
using vexo::test::readFile;
using vexo::test::runCaptured;
using vexo::test::writeFile;

// A fresh directory whose name holds a blank and a ";", as a --tmp_path
// may; removed at the end.
class WorkDir {
public:
    WorkDir() {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/hp runner;XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // The trailing slash is part of the path, so tests append file names directly.
        m_path = std::string(name) + "/";
    }
    // Without the quotes the shell would split the path at the blank and end the command at the
    // ";".
    ~WorkDir() { vexo::test::shell("rm -rf '" + m_path + "'"); }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// What a run leaves behind, one line each: the counters, then every kept
// result as id|description|status|comment|comment...
std::string describeRun() {
    // Has to be called in the child that ran the script, because it reads the runner's global
    // state. The leading "#" on each line lets summaryLines pick these lines out of the console
    // output.
    std::ostringstream text;
    text << "#tests=" << vexo::settings->tests << " warnings=" << vexo::settings->warnings
         << " failures=" << vexo::settings->failures << " indent=" << vexo::indentLevel
         << " open=" << vexo::scriptTestOpen << "\n";
    for (const vexo::Test& test : vexo::keptResults) {
        text << "#" << test.id << "|" << test.description << "|" << vexo::statusWord(test.status);
        for (const std::string& comment : test.comments) {
            text << "|" << comment;
        }
        text << "\n";
    }
    return text.str();
}

// Keeps the lines that start with "#" and drops the console text around them. Each kept line ends
// with a line feed, even if the last one had none.
std::string summaryLines(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::string result;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '#') {
            result += line + "\n";
        }
    }
    return result;
}

// Runs `script` (file "check.sh" in `dir`) in a child with the runner's
// state set up as the driver leaves it.
ChildResult runFixture(const WorkDir& dir, const std::string& script, bool deferOutput = false) {
    std::string path = dir.path() + "check.sh";
    writeFile(path, script);
    // The settings, paths and counters are globals, so they are set inside the child and each
    // fixture starts with fresh ones.
    return runCaptured([&] {
        vexo::settings = new vexo::CheckOptions();
        vexo::settings->deferOutput = deferOutput;
        vexo::workDir = dir.path();
        vexo::stderrPath = dir.path() + "stderr";
        vexo::spinnerEnabled = false;
        // Scripts inherit this directory. The code 90 makes a failed chdir visible in the child's
        // status, apart from what the script itself returns.
        if (::chdir(dir.path().c_str()) != 0) {
            return 90;
        }
        vexo::runScript(path);
        // Printed after runScript has returned, so it shows the state once the runner has closed a
        // test that the script left open.
        std::cout << describeRun();
        return 0;
    });
}

struct ProtocolRow {
    // Also the suffix of the gtest name, so it must be unique and hold only letters and digits.
    const char* name;
    const char* script;
    const char* summary;  // the '#' lines of describeRun
    const char* log;      // expected standard error (log stream) exactly
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const ProtocolRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

// In FailedAfterWarningTakesWarningBack, W makes warnings 1, then F sets it back to 0 and makes
// failures 1. In VerboseLinesIndented the indent starts at 4, "+" makes it 8 and two "-" make it
// 0; the two "+" at the end leave no trace, because the indent is 0 again after the script. Rows
// without an "E" line still show open=0, as the end of the script closes the test.
const ProtocolRow PROTOCOL_ROWS[] = {
    {"FailedWithOneComment",
     "echo 'BOSCHK Verify that this is a supported OS'; echo F; echo Cxyz; echo E\n",
     "#tests=1 warnings=0 failures=1 indent=0 open=0\n#OSCHK|Verify that this is a supported OS|Failed|xyz\n", ""},
    {"NoBlankGivesEmptyDescription", "echo BPATCH\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#PATCH||Pass\n", ""},
    {"LeadingBlankGivesEmptyId", "echo 'B x y'; echo E\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#|x y|Pass\n", ""},
    {"PercentSignsStoredUnchanged", "echo 'BP d'; echo 'C50% %s %n'; echo E\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#P|d|Pass|50% %s %n\n", ""},
    {"LastLineWithoutLineFeedIgnored", "echo 'BX d'; printf F\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass\n", ""},
    {"WarningAfterFailedStaysFailed", "echo 'BX d'; echo F; echo W; echo E\n",
     "#tests=1 warnings=0 failures=1 indent=0 open=0\n#X|d|Failed\n", ""},
    {"FailedAfterWarningTakesWarningBack", "echo 'BX d'; echo W; echo F; echo E\n",
     "#tests=1 warnings=0 failures=1 indent=0 open=0\n#X|d|Failed\n", ""},
    {"NoteLowersTheStatus", "echo 'BX d'; echo W; echo N; echo Cn\n",
     "#tests=1 warnings=1 failures=0 indent=0 open=0\n#X|d|Note|n\n", ""},
    {"BeginEndsTheOpenTest", "echo 'BA a'; echo W; echo 'BB b'; echo Cb\n",
     "#tests=2 warnings=1 failures=0 indent=0 open=0\n#A|a|Warning\n#B|b|Pass|b\n", ""},
    {"CommandsWithoutOpenTestIgnored", "echo Cx; echo F; echo W; echo N; echo E; echo 'BX d'; echo E; echo F\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass\n", ""},
    {"OtherLettersAndCaseIgnored", "echo 'bX d'; echo 'Zx'; echo ''; echo 'BX d'; echo f; echo w; echo c; echo e\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass\n", ""},
    {"CarriageReturnsDropped", "printf 'BX d\\r\\nCa\\rb\\r\\nE\\r\\n'\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass|ab\n", ""},
    {"VerboseLinesIndented", "echo 'Vone'; echo +; echo 'Vtwo'; echo -; echo -; echo 'Vthree'; echo +; echo +\n",
     "#tests=0 warnings=0 failures=0 indent=0 open=0\n", "    one\n        two\nthree\n"},
    {"CommentLongerThanLimitIsCut", "printf 'BX d\\nC%0600d\\nE\\n' 0\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass|", ""},
};

class Protocol : public ::testing::TestWithParam<ProtocolRow> {};

TEST_P(Protocol, Row) {
    const ProtocolRow& row = GetParam();
    WorkDir dir;
    ChildResult result = runFixture(dir, row.script);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string summary = summaryLines(result.out);
    // The script prints "C" and 600 zeros, of which 499 are kept. The table holds the line up to
    // the last "|" and the zeros are added here; the exact comparison also shows that the other
    // 101 do not turn up as a second comment.
    if (std::string(row.name) == "CommentLongerThanLimitIsCut") {
        EXPECT_EQ(summary, std::string(row.summary) + std::string(499, '0') + "\n");
    } else {
        EXPECT_EQ(summary, row.summary);
    }
    // For rows with an empty log this also proves that no internal-failure block was written.
    EXPECT_EQ(result.err, row.log);
}

INSTANTIATE_TEST_SUITE_P(ScriptRunner, Protocol, ::testing::ValuesIn(PROTOCOL_ROWS),
                         [](const ::testing::TestParamInfo<ProtocolRow>& info) { return info.param.name; });

TEST(ScriptRunner, ConsoleShowsHeaderThenResult) {
    WorkDir dir;
    ChildResult result = runFixture(dir, "echo 'BOSCHK Verify that this is a supported OS'; echo F; echo Cxyz; echo E\n");
    // The first "#" is where describeRun starts, so the console text before it must not contain
    // one.
    EXPECT_EQ(result.out.substr(0, result.out.find('#')),
              "OSCHK    : Verify that this is a supported OS                          : Failed\n"
              "         : xyz\n"
              "\n");
}

struct FailureRow {
    const char* name;
    const char* script;
    // The path's line is left out because it holds the random directory name; the test puts it in
    // front.
    const char* err;   // standard error after the path's line
    const char* summary;
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

// Either output on standard error or a non-zero code is enough for the block, and neither changes
// the test's status or the counters. Signal 9 shows as 128 + 9 = 137. In BytesEscaped the tab and
// line feed pass through, while other bytes become a backslash and two hex digits: octal 303 is c3
// and octal 251 is a9.
const FailureRow FAILURE_ROWS[] = {
    {"StandardErrorAndExitZero", "echo 'BX d'; echo oops >&2; exit 0\n", "oops\nreturn code =0\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass\n"},
    {"ExitCodeThree", "echo 'BX d'; echo E; exit 3\n", "return code =3\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass\n"},
    {"KilledBySignal", "echo 'BX d'; kill -9 $$\n", "return code =137\n",
     "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|d|Pass\n"},
    {"BytesEscaped", "printf 'a\\tb\\001\\303\\251\\n' >&2\n", "a\tb\\01\\c3\\a9\nreturn code =0\n",
     "#tests=0 warnings=0 failures=0 indent=0 open=0\n"},
};

class Failure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(Failure, Row) {
    const FailureRow& row = GetParam();
    WorkDir dir;
    ChildResult result = runFixture(dir, row.script);
    ASSERT_EQ(result.status, 0);
    // The block opens with an empty line, and the captured text follows its heading directly.
    EXPECT_EQ(result.err, "\n******** Internal test failure in " + dir.path() + "check.sh ********\n" + row.err);
    EXPECT_EQ(summaryLines(result.out), row.summary);
}

INSTANTIATE_TEST_SUITE_P(ScriptRunner, Failure, ::testing::ValuesIn(FAILURE_ROWS),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

TEST(ScriptRunner, OpenTestEndsAfterTheFailureBlock) {
    WorkDir dir;
    // The script exits without an "E" line, so the runner has to end the test itself and still
    // print its result after the header.
    ChildResult result = runFixture(dir, "echo 'BX d'; exit 4\n");
    std::size_t header = result.out.find("X        : d");
    ASSERT_NE(header, std::string::npos);
    EXPECT_NE(result.out.find("Pass\n", header), std::string::npos);
    EXPECT_NE(result.err.find("return code =4\n"), std::string::npos);
}

TEST(ScriptRunner, CaptureFileTruncatedAtEveryStart) {
    WorkDir dir;
    // Text left in this file would look like error output of the next script and cause a failure
    // block, so an empty log and an empty file together show the truncation.
    writeFile(dir.path() + "stderr", "left over from the last script\n");
    ChildResult result = runFixture(dir, "echo 'BX d'; echo E\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir.path() + "stderr"), "");
}

TEST(ScriptRunner, EnvironmentAndDirectoryInherited) {
    WorkDir dir;
    ::setenv("HOSTPROBE_TMP_DIR", "/some/root", 1);
    // The variable is set in this process before the child starts and removed right after, so
    // later tests do not see it. The script adds "/" to $PWD to match the form of dir.path().
    ChildResult result = runFixture(dir, "echo \"BX $HOSTPROBE_TMP_DIR\"; echo \"C$PWD/\"; echo E\n");
    ::unsetenv("HOSTPROBE_TMP_DIR");
    EXPECT_EQ(summaryLines(result.out),
              "#tests=1 warnings=0 failures=0 indent=0 open=0\n#X|/some/root|Pass|" + dir.path() + "\n");
}

TEST(ScriptRunner, PlantedLinkAsCaptureFileIsNotFollowed) {
    WorkDir dir;
    writeFile(dir.path() + "target", "keep\n");
    ASSERT_EQ(::symlink((dir.path() + "target").c_str(), (dir.path() + "stderr").c_str()), 0);
    ChildResult result = runFixture(dir, "echo 'BX d'; echo E; echo oops >&2\n");
    // This is the system's text for ELOOP. The script is not run at all: its test is not counted
    // and its "oops" is not in the log.
    EXPECT_EQ(result.err, " Error running " + dir.path() + "check.sh\neror is : Too many levels of symbolic links\n");
    EXPECT_EQ(summaryLines(result.out), "#tests=0 warnings=0 failures=0 indent=0 open=0\n");
    EXPECT_EQ(readFile(dir.path() + "target"), "keep\n");
}

TEST(ScriptRunner, DanglingLinkAsCaptureFileIsNotFollowed) {
    WorkDir dir;
    ASSERT_EQ(::symlink((dir.path() + "made").c_str(), (dir.path() + "stderr").c_str()), 0);
    ChildResult result = runFixture(dir, "echo 'BX d'; echo E\n");
    EXPECT_NE(result.err.find(" Error running "), std::string::npos);
    struct stat st {};
    // Opening the link with creation allowed would have made its target. lstat has to fail here,
    // which means nothing by that name exists.
    EXPECT_NE(::lstat((dir.path() + "made").c_str(), &st), 0);
}

// A carried script that cannot be started fails the tests it announces.
TEST(ScriptRunner, UnstartableCarriedScriptFailsItsTests) {
    WorkDir dir;
    // The name is what matters: the runner looks up the tests of linuxcheck.sh by it. The fixture
    // announces only OSCHK, so the failed PATCH test in the result proves that the list comes from
    // the runner and not from the script's text.
    std::string path = dir.path() + "linuxcheck.sh";
    writeFile(path, "echo 'BOSCHK d'; echo E\n");
    ASSERT_EQ(::symlink((dir.path() + "made").c_str(), (dir.path() + "stderr").c_str()), 0);
    ChildResult result = runCaptured([&] {
        vexo::settings = new vexo::CheckOptions();
        vexo::workDir = dir.path();
        vexo::stderrPath = dir.path() + "stderr";
        vexo::runScript(path);
        std::cout << describeRun();
        return 0;
    });
    EXPECT_EQ(result.err, " Error running " + path + "\neror is : Too many levels of symbolic links\n");
    EXPECT_EQ(summaryLines(result.out),
              "#tests=2 warnings=0 failures=2 indent=0 open=0\n"
              "#OSCHK|Verify that this is a supported OS|Failed|Unable to run the check script: Too many levels of "
              "symbolic links\n"
              "#PATCH|Linux patch check|Failed|Unable to run the check script: Too many levels of symbolic links\n");
}

TEST(ScriptRunner, CaptureFileThatCannotBeCreated) {
    WorkDir dir;
    std::string path = dir.path() + "check.sh";
    writeFile(path, "echo 'BX d'; echo E\n");
    ChildResult result = runCaptured([&] {
        vexo::settings = new vexo::CheckOptions();
        // The directory "missing" does not exist, so creating the file fails. This gives a
        // different message from the link case, and check.sh has no listed tests that could be
        // failed.
        vexo::stderrPath = dir.path() + "missing/stderr";
        vexo::runScript(path);
        std::cout << describeRun();
        return 0;
    });
    EXPECT_EQ(result.err, "cannot create: " + dir.path() + "missing/stderr\n");
    EXPECT_EQ(summaryLines(result.out), "#tests=0 warnings=0 failures=0 indent=0 open=0\n");
}

TEST(ScriptRunner, MissingScriptIsAnInternalFailure) {
    WorkDir dir;
    ChildResult result = runCaptured([&] {
        vexo::settings = new vexo::CheckOptions();
        vexo::stderrPath = dir.path() + "stderr";
        // The capture file can be opened here, so the shell does start and reports the absent
        // script itself with code 2. That leads to the failure block and not to the start-failure
        // message.
        vexo::runScript(dir.path() + "absent.sh");
        return 0;
    });
    EXPECT_NE(result.err.find("******** Internal test failure in " + dir.path() + "absent.sh ********\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("return code =2\n"), std::string::npos);
}

TEST(ScriptRunner, DumpOfMissingFileNamesIt) {
    ChildResult result = runCaptured([] {
        // The message is indented by the current level, here three blanks.
        vexo::indentLevel = 3;
        vexo::dumpStderrFile("/nonexistent/hp-file", 10);
        return 0;
    });
    EXPECT_EQ(result.err, "   Problem accessing /nonexistent/hp-file\n");
}

TEST(ScriptRunner, DumpStopsAtCount) {
    WorkDir dir;
    writeFile(dir.path() + "f", "abcdef");
    ChildResult result = runCaptured([&] {
        // The count is an upper limit in bytes, and no line feed is added after the cut.
        vexo::dumpStderrFile(dir.path() + "f", 3);
        return 0;
    });
    EXPECT_EQ(result.err, "abc");
}

TEST(ScriptRunner, SpinnerDisabledWritesNothing) {
    WorkDir dir;
    // The sleep keeps the test open long enough for a spinner to draw if it were enabled.
    ChildResult result = runFixture(dir, "echo 'BX d'; sleep 1; echo E\n");
    EXPECT_EQ(result.out.find('\b'), std::string::npos);
    EXPECT_EQ(result.out.substr(0, result.out.find('#')),
              "X        : d                                                           : Pass\n");
}

TEST(ScriptRunner, SpinnerSequenceAndTick) {
    ChildResult result = runCaptured([] {
        vexo::settings = new vexo::CheckOptions();
        vexo::spinnerEnabled = true;
        // Nothing is drawn yet, so the first tick must not write a backspace; later ticks write
        // one first to go back over the previous character.
        vexo::spinnerShown = false;
        for (int i = 0; i < 9; ++i) {
            vexo::spinnerTick();
        }
        vexo::spinnerEnabled = false;
        // A disabled tick neither draws nor advances: after nine ticks the sequence has wrapped
        // round to "-" and the index stays 1.
        vexo::spinnerTick();
        std::cout << "|" << vexo::spinnerIndex;
        return 0;
    });
    EXPECT_EQ(result.out, "-\b\\\b|\b/\b-\b\\\b|\b/\b-|1");
}

// Scripts run together must look exactly as if run one by one: the same
// console, log and failure blocks in the same order, the same capture file
// left behind.
struct ScriptSet {
    // The order of the paths is the order in which the results have to appear, whichever script
    // finishes first.
    std::vector<std::string> paths;
};

ScriptSet writeScripts(const WorkDir& dir, const std::vector<std::pair<std::string, std::string>>& scripts) {
    ScriptSet set;
    for (const auto& [name, text] : scripts) {
        writeFile(dir.path() + name, text);
        set.paths.push_back(dir.path() + name);
    }
    return set;
}

// Runs the set in a child of its own, either through runScripts or through one runScript call per
// path, so that the two results can be compared byte for byte. The capture path is a parameter
// because it may point to a place that cannot be written.
ChildResult runSet(const WorkDir& dir, const std::string& capture, const ScriptSet& set, bool together) {
    return runCaptured([&] {
        vexo::settings = new vexo::CheckOptions();
        vexo::workDir = dir.path();
        vexo::stderrPath = capture;
        vexo::spinnerEnabled = false;
        if (::chdir(dir.path().c_str()) != 0) {
            return 90;
        }
        if (together) {
            vexo::runScripts(set.paths);
        } else {
            for (const std::string& path : set.paths) {
                vexo::runScript(path);
            }
        }
        // The "#" makes summaryLines keep the capture file's content along with the counters.
        std::cout << describeRun() << "#capture=" << readFile(capture) << "\n";
        return 0;
    });
}

TEST(RunScripts, LookLikeOneByOne) {
    WorkDir dir;
    ScriptSet set = writeScripts(
        dir, {{"a.sh", "echo 'BA first'; echo W; echo Ca; echo E; echo 'Vverbose a'\n"},
              {"b.sh", "echo 'BB second'; printf 'oops\\001\\n' >&2; echo F; exit 3\n"},
              {"c.sh", "echo +; echo Vc; echo 'BC third'; echo E; printf late >&2\n"},
              {"d.sh", "echo 'BD fourth'; echo N; echo Cd; echo E\n"}});
    // Both runs use the same directory and capture path, so the paths printed in the failure
    // blocks are equal too.
    ChildResult alone = runSet(dir, dir.path() + "stderr", set, false);
    ChildResult together = runSet(dir, dir.path() + "stderr", set, true);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(together.status, 0);
    EXPECT_EQ(together.out, alone.out);
    EXPECT_EQ(together.err, alone.err);
    // The capture file ends up empty because d.sh, the last script, writes nothing to standard
    // error, although b.sh and c.sh did.
    EXPECT_EQ(summaryLines(together.out),
              "#tests=4 warnings=1 failures=1 indent=0 open=0\n"
              "#A|first|Warning|a\n#B|second|Failed\n#C|third|Pass\n#D|fourth|Note|d\n#capture=\n");
    // The blocks stand in script order between the verbose lines. "late" has no line feed, so
    // "return code" follows on the same line. The "+" in c.sh moves its verbose line from 4 to 8
    // blanks.
    EXPECT_EQ(together.err, "    verbose a\n"
                            "\n******** Internal test failure in " + dir.path() + "b.sh ********\n"
                            "oops\\01\nreturn code =3\n"
                            "        c\n"
                            "\n******** Internal test failure in " + dir.path() + "c.sh ********\n"
                            "latereturn code =0\n");
}

// The first script waits (at most 30 s) for a file that the second one
// makes: only when both run at once does it see the file.
TEST(RunScripts, StartTogether) {
    WorkDir dir;
    ScriptSet set = writeScripts(
        dir, {{"wait.sh",
               "i=0; while [ ! -e made ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
               "if [ -e made ]; then echo 'BW together'; else echo 'BW alone'; fi; echo E\n"},
              {"make.sh", ": > made; echo 'BM d'; echo E\n"}});
    ChildResult result = runSet(dir, dir.path() + "stderr", set, true);
    // W comes before M although make.sh does not wait for anything: results keep the order of the
    // list.
    EXPECT_EQ(summaryLines(result.out), "#tests=2 warnings=0 failures=0 indent=0 open=0\n"
                                        "#W|together|Pass\n#M|d|Pass\n#capture=\n");
    EXPECT_EQ(result.err, "");
}

// Where the capture file cannot be written, the scripts run one by one and
// each gets the messages and failed tests of a single run.
struct CaptureRow {
    const char* name;
    // A null pointer means that no link is made and the capture path alone causes the failure.
    const char* link;     // "stderr" becomes a link to this (under the work directory), or
    const char* capture;  // the capture file is this path under the work directory
};

void PrintTo(const CaptureRow& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

const CaptureRow CAPTURE_ROWS[] = {
    {"PlantedLink", "target", "stderr"},
    {"DanglingLink", "made", "stderr"},
    {"MissingDirectory", nullptr, "missing/stderr"},
};

class UnwritableCapture : public ::testing::TestWithParam<CaptureRow> {};

TEST_P(UnwritableCapture, OneByOne) {
    const CaptureRow& row = GetParam();
    WorkDir dir;
    // Exists in each row, so the check at the end can tell whether a write went through the link.
    writeFile(dir.path() + "target", "keep\n");
    if (row.link != nullptr) {
        ASSERT_EQ(::symlink((dir.path() + row.link).c_str(), (dir.path() + "stderr").c_str()), 0);
    }
    ScriptSet set = writeScripts(dir, {{"linuxcheck.sh", "echo 'BOSCHK d'; echo E; echo x >&2\n"},
                                       {"other.sh", ": > ran; echo 'BO d'; echo E\n"}});
    // Neither run may create anything, so the first one leaves the directory unchanged for the
    // second.
    ChildResult alone = runSet(dir, dir.path() + row.capture, set, false);
    ChildResult together = runSet(dir, dir.path() + row.capture, set, true);
    EXPECT_EQ(together.out, alone.out);
    EXPECT_EQ(together.err, alone.err);
    // One refusal per script.
    std::size_t lines = static_cast<std::size_t>(std::count(together.err.begin(), together.err.end(), '\n'));
    // A link gives two lines per script (" Error running" and the reason), so 2 * 2 = 4; a missing
    // directory gives one "cannot create" line per script, so 2.
    EXPECT_EQ(lines, row.link != nullptr ? 4u : 2u) << together.err;
    // The tests listed for linuxcheck.sh fail in each row, also when the file cannot be created.
    EXPECT_NE(together.out.find("#OSCHK|Verify that this is a supported OS|Failed|Unable to run the check script"),
              std::string::npos)
        << together.out;
    EXPECT_EQ(readFile(dir.path() + "target"), "keep\n");
    struct stat st {};
    // "ran" would exist if other.sh had been run, and "made" if the dangling link had been
    // followed.
    EXPECT_NE(::lstat((dir.path() + "ran").c_str(), &st), 0);
    EXPECT_NE(::lstat((dir.path() + "made").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(RunScripts, UnwritableCapture, ::testing::ValuesIn(CAPTURE_ROWS),
                         [](const ::testing::TestParamInfo<CaptureRow>& info) { return info.param.name; });

TEST(CaptureCommand, OutputAndRawStatus) {
    vexo::CommandOutput output = vexo::captureCommand("sh -c 'echo a; echo b >&2; exit 3'");
    EXPECT_EQ(output.text, "a\nb\n");
    // The status is the raw wait status, with the exit code in the second byte: 3 * 256 = 768.
    // Callers have to decode it before comparing it with an exit code.
    EXPECT_EQ(output.status, 768);
}

TEST(Clock, FormatTimeInUtc) {
    ChildResult result = runCaptured([] {
        ::setenv("TZ", "UTC", 1);
        // The time zone is set in the child only, so it does not leak into other tests. 86400 *
        // 365 seconds is exactly the year 1970, and 365 days are 52 weeks and one day, so Thursday
        // becomes Friday.
        std::cout << vexo::formatTime(0) << "|" << vexo::formatTime(86400 * 365);
        return 0;
    });
    EXPECT_EQ(result.out, "Thu Jan, 01 00:00:00 UTC|Fri Jan, 01 00:00:00 UTC");
}

TEST(Clock, NowSecondsHasMicroseconds) {
    double now = vexo::nowSeconds();
    // A count of seconds since 1970 passed 1e9 in 2001, so a clock that counts from system start
    // would fail here.
    EXPECT_GT(now, 1e9);
}

}  // namespace

namespace {

struct SpaceRow {
    const char* value;
    long long var;
    long long usr;
    long long tmp;
};

// Shown in test names and failure messages instead of the bytes.
void PrintTo(const SpaceRow& row, std::ostream* os) {
    std::string shown = row.value;
    // Works on a copy, so the row keeps its tab and the test still parses the real value.
    for (char& c : shown) {
        if (c == '\t') {
            c = 'T';
        }
    }
    *os << '"' << shown << '"';
}

// Without exactly two colons the whole value is dropped and the defaults 50, 100 and 10 apply.
// Otherwise each field stands alone, and an empty, zero, negative or non-numeric one takes its own
// default. In " 7x:+8:-9" the blank and the "x" are ignored, "+8" is 8 and -9 falls back to 10.
const SpaceRow SPACE_ROWS[] = {
    {"", 50, 100, 10},         {"200::20", 200, 100, 20},  {"1:2", 50, 100, 10},
    {"1:2:3:4", 50, 100, 10},  {" 7x:+8:-9", 7, 8, 10},    {"0:abc:12", 50, 100, 12},
    {":::", 50, 100, 10},      {"::", 50, 100, 10},        {"\t300:400:500", 300, 400, 500},
};

class SpaceValue : public ::testing::TestWithParam<SpaceRow> {};

TEST_P(SpaceValue, Parse) {
    const SpaceRow& row = GetParam();
    // The array follows the order of the fields in the value: var, usr, tmp.
    std::array<long long, 3> got = vexo::spaceRequirements(row.value);
    EXPECT_EQ(got[0], row.var) << row.value;
    EXPECT_EQ(got[1], row.usr) << row.value;
    EXPECT_EQ(got[2], row.tmp) << row.value;
}

INSTANTIATE_TEST_SUITE_P(DiskSpace, SpaceValue, ::testing::ValuesIn(SPACE_ROWS));

}  // namespace
