/*
 * Checks how a command line is split into arguments, how commands are run with a time limit,
 * redirections and an environment, and when the dynamic DNS command is started. The tests write
 * small shell scripts into a scratch directory, run them, and judge by the return value, the
 * captured log records and the files the scripts leave behind. Redirections are seen from inside
 * the command through /proc, so these tests need Linux. Tests that change descriptor 0 or the
 * properties do so within runInChild, which keeps the change out of the other tests.
 */
#include "runtime/cmdexec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::ScratchDir;
using vexo::test::slurp;

namespace {

// The returned path is put into command lines that are split at spaces, so neither the directory
// nor the name may contain one.
std::string writeScript(const ScratchDir& dir, const std::string& name, const std::string& body,
                        mode_t mode = 0755)
{
    const std::string path = dir.path() + "/" + name;
    // The temporary stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
}

// A script that writes where its descriptors 0, 1 and 2 lead, one a line.
std::string fdReporter(const ScratchDir& dir)
{
    // $$ stays the script's own process number inside $(...), so the links read are the script's
    // and not the pipe of the substitution. The report goes to the file named by the first
    // argument, as standard output itself is under test.
    return writeScript(dir, "fds.sh",
                       "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                       "printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > \"$1\"");
}

// Points the calling process's descriptor 0 at a scratch file, so a command
// that inherits it can be told apart from one that gets "/dev/null".
std::string redirectStdin(const ScratchDir& dir)
{
    const std::string path = dir.path() + "/stdin.txt";
    std::ofstream(path) << "input\n";
    const int fd = ::open(path.c_str(), O_RDONLY);
    // Only an EXPECT is possible, because ASSERT macros need a function returning void.
    EXPECT_GE(fd, 0);
    ::dup2(fd, 0);
    ::close(fd);
    return path;
}

std::vector<std::string> lines(const std::string& text)
{
    // getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives two
    // lines.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(ArgV, SplitsAtSpacesOnly)
{
    // Leading, doubled and trailing spaces must not produce empty words.
    ArgV args("  /bin/echo  a   b ");
    ASSERT_EQ(args.words.size(), 3u);
    EXPECT_STREQ(args.argv[0], "/bin/echo");
    EXPECT_STREQ(args.argv[1], "a");
    EXPECT_STREQ(args.argv[2], "b");
    // The exec functions find the end of the arguments by this null entry, so it has to follow the
    // last word.
    EXPECT_EQ(args.argv[3], nullptr);
    EXPECT_EQ(args.cmd(), "/bin/echo");

    // Quotes do not group and a tab does not separate, so the only cuts are at the two spaces.
    ArgV quoted("/bin/echo \"a b\"\tc");
    ASSERT_EQ(quoted.words.size(), 3u);
    EXPECT_STREQ(quoted.argv[1], "\"a");
    EXPECT_STREQ(quoted.argv[2], "b\"\tc");

    // Without any word argv still has its null entry, and cmd() gives an empty string.
    ArgV empty("   ");
    EXPECT_TRUE(empty.words.empty());
    EXPECT_EQ(empty.argv[0], nullptr);
    EXPECT_EQ(empty.cmd(), "");
}

TEST(CmdExec, EmptyCommandCannotExecute)
{
    RecordCapture capture("util.cmdexec");
    EXPECT_EQ(CmdExec("", "", true, 5, nullptr, false), -1);
    EXPECT_EQ(RecordCapture::count("Cannot execute : "), 1u);
}

TEST(CmdExec, ReportsHowTheCommandEnded)
{
    ScratchDir dir;
    const std::string exit3 = writeScript(dir, "exit3.sh", "exit 3");
    const std::string kill9 = writeScript(dir, "kill9.sh", "kill -9 $$");
    const std::string noexec = writeScript(dir, "noexec.sh", "exit 0", 0644);
    RecordCapture capture("util.cmdexec");

    // The result is the raw wait status, not the exit code: 3 stands in the second byte, and 3 *
    // 256 = 768.
    EXPECT_EQ(CmdExec(exit3, "", true, 10, nullptr, false), 768);
    const auto exited = RecordCapture::matching("'" + exit3 + "' exited with status 3");
    ASSERT_EQ(exited.size(), 1u);
    EXPECT_EQ(exited[0].rfind("DEBUG", 0), 0u) << exited[0];

    // For a command ended by a signal the low bits of the wait status hold the signal's number,
    // hence plain 9. This is logged as an error, while a non-zero exit is only a debug record.
    EXPECT_EQ(CmdExec(kill9, "", true, 10, nullptr, false), 9);
    const auto killed = RecordCapture::matching("'" + kill9 + "' terminated by signal 9");
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].rfind("ERROR", 0), 0u) << killed[0];

    // Mode 0644 has no execute bit at all, so the exec is refused even for root.
    EXPECT_EQ(CmdExec(noexec, "", true, 10, nullptr, false), -1);
    EXPECT_EQ(RecordCapture::count("Cannot execute " + noexec + ": Permission denied"), 1u);

    // The limit of one second ends the wait long before the sleep is over. The message names only
    // the first word of the command.
    EXPECT_EQ(CmdExec("/bin/sleep 5", "", true, 1, nullptr, false), -1);
    EXPECT_EQ(RecordCapture::count("Timeout waiting for /bin/sleep to complete"), 1u);
}

TEST(CmdExec, WithoutWaitReturnsThePid)
{
    ScratchDir dir;
    const std::string exit3 = writeScript(dir, "exit3.sh", "exit 3");
    RecordCapture capture("util.cmdexec");
    const int pid = CmdExec(exit3, "", false, 0, nullptr, false);
    ASSERT_GT(pid, 0);
    int status = 0;
    // CmdExec has not collected the child, so the caller must, and waitpid succeeds only because
    // of that.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // How the command ended is not known to CmdExec here, so nothing is logged even for exit
    // status 3.
    EXPECT_TRUE(RecordCapture::take().empty());
}

TEST(CmdExec, OutputGoesToDevNullWithoutAFile)
{
    runInChild([] {
        ScratchDir dir;
        // The parent's input has to be something other than /dev/null, or the two calls below
        // would give the same report.
        const std::string input = redirectStdin(dir);
        const std::string script = fdReporter(dir);
        const std::string report = dir.path() + "/report";
        EXPECT_EQ(CmdExec(script + " " + report, "", true, 10, nullptr, false), 0);
        EXPECT_EQ(lines(slurp(report)), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
        // The last argument true lets the command inherit descriptor 0; with false it gets
        // /dev/null. Output is discarded in both cases.
        EXPECT_EQ(CmdExec(script + " " + report, "", true, 10, nullptr, true), 0);
        EXPECT_EQ(lines(slurp(report)), (std::vector<std::string>{input, "/dev/null", "/dev/null"}));
    });
}

TEST(CmdExec, OutputFileIsPrivateAndNeverALink)
{
    ScratchDir dir;
    const std::string script = fdReporter(dir);
    const std::string report = dir.path() + "/report";
    const std::string output = dir.path() + "/out.log";
    EXPECT_EQ(CmdExec(script + " " + report, output, true, 10, nullptr, false), 0);
    // Standard output and standard error share the one file.
    EXPECT_EQ(lines(slurp(report)), (std::vector<std::string>{"/dev/null", output, output}));
    struct stat st;
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits: only the owner may read and
    // write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "keep\n";
    const std::string planted = dir.path() + "/planted.log";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    RecordCapture capture("util.cmdexec");
    // A link in place of the output file does not stop the command. It runs and returns 0, but its
    // output goes to /dev/null and the failed open is logged.
    EXPECT_EQ(CmdExec(script + " " + report, planted, true, 10, nullptr, false), 0);
    EXPECT_EQ(RecordCapture::count("Cannot open output file " + planted + ": "), 1u);
    EXPECT_EQ(lines(slurp(report)), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_EQ(slurp(victim), "keep\n");
    // readlink writes no terminating null, so the array is zeroed and its last byte is held back.
    char target[256] = {};
    ASSERT_GT(::readlink(planted.c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), victim);
}

TEST(CmdExec, EnvironmentIsPassed)
{
    ScratchDir dir;
    const std::string report = dir.path() + "/env";
    const std::string script = writeScript(dir, "env.sh", "echo \"$MARK\" > \"$1\"");
    char mark[] = "MARK=seen";
    // The list must end with a null pointer, and its strings are char arrays because the entries
    // are not const.
    char* env[] = {mark, nullptr};
    EXPECT_EQ(CmdExec(script + " " + report, "", true, 10, env, false), 0);
    EXPECT_EQ(slurp(report), "seen\n");
}

TEST(DynamicDnsUpdate, RunsOnlyWhenEnabled)
{
    struct Case {
        const char* value;  // nullptr: key absent
        bool runs;
    };
    // "Yes" and "TRUE" show that case does not matter. "on" is not among the enabling words, and a
    // missing key counts as disabled.
    for (const Case& c : {Case{"Yes", true}, Case{"TRUE", true}, Case{"1", true}, Case{"on", false},
                          Case{"false", false}, Case{nullptr, false}}) {
        // Each case runs apart, since a property put by one would still be set for the case that
        // needs the key absent.
        runInChild([&] {
            ScratchDir dir;
            const std::string marker = dir.path() + "/ran";
            const std::string script = writeScript(dir, "dns.sh", "touch \"$1\"");
            if (c.value != nullptr) {
                Props().put("agentrix.dynamic.dns.enabled", c.value);
            }
            Props().put("agentrix.dynamic.dns.command", script + " " + marker);
            RecordCapture capture("util.cmdexec");
            const int result = DynamicDnsUpdate();
            if (!c.runs) {
                EXPECT_EQ(result, 0) << c.value;
                EXPECT_TRUE(RecordCapture::take().empty()) << c.value;
                return;
            }
            // The command is started without waiting, so an enabled update returns its process
            // number, and 0 is left to mean that nothing ran.
            ASSERT_GT(result, 0) << c.value;
            int status = 0;
            // The wait comes before the look at the marker file; otherwise the script might not
            // have created it yet.
            EXPECT_EQ(::waitpid(result, &status, 0), result);
            EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << c.value;
            EXPECT_EQ(RecordCapture::count("Dynamic DNS: Executing " + script + " " + marker), 1u);
            EXPECT_EQ(RecordCapture::count("Dynamic DNS Command '" + script + " " + marker + "' returns: " +
                                           std::to_string(result)),
                      1u);
        });
    }
}
