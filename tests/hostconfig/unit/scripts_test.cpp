// Starting outside programs: the wait time, the argument vector, the
// results of a script run and the output of a shell command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "hostconfig/scripts.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::test::readWhole;
using vexo::test::RecordCapture;
using vexo::test::writeWhole;

std::string script(const std::string& dir, const std::string& name, const std::string& body, mode_t mode = 0755)
{
    const std::string path = dir + "/" + name;
    writeWhole(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(ConfigWaitTimeout, CappedAtThreeHundredElseFourFifths)
{
    const struct {
        long watch;
        int wait;
    } rows[] = {{600, 300}, {301, 300}, {300, 240}, {100, 80}, {0, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(vexo::configWaitTimeout(row.watch), row.wait) << row.watch;
    }
}

TEST(ConfigWaitTimeout, ReadsTheWatchTimeout)
{
    vexo::test::runInChild([] {
        EXPECT_EQ(vexo::configWaitTimeout(), 300);
        vexo::Props().put("agentrix.watch.death.timeout", "100");
        EXPECT_EQ(vexo::configWaitTimeout(), 80);
    });
}

TEST(ScriptArgv0, NameAfterTheLastSlash)
{
    EXPECT_EQ(vexo::scriptArgv0("/a/b/c.pl"), "c.pl");
    EXPECT_EQ(vexo::scriptArgv0("c.pl"), "c.pl");
    EXPECT_EQ(vexo::scriptArgv0("/a/"), "");
}

TEST(RunAutoEditScript, ResultsOfExitSignalAndMissingScripts)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        RecordCapture capture("util.configfiles");
        const std::string ok = script(dir.path(), "ok.sh", "exit 0");
        EXPECT_EQ(vexo::RunAutoEditScript(ok, {}), 0);
        EXPECT_EQ(RecordCapture::count("run script " + ok + " , it returns 1(0)"), 1u);
        EXPECT_EQ(vexo::RunAutoEditScript(script(dir.path(), "three.sh", "exit 3"), {}), 768);
        EXPECT_EQ(vexo::RunAutoEditScript(script(dir.path(), "kill.sh", "kill -9 $$"), {}), 9);
        const std::string missing = dir.path() + "/missing.sh";
        EXPECT_EQ(vexo::RunAutoEditScript(missing, {}), -1);
        EXPECT_EQ(RecordCapture::count("Can't find " + missing + " config script"), 1u);
        const std::string plain = script(dir.path(), "plain.sh", "exit 0", 0644);
        EXPECT_EQ(vexo::RunAutoEditScript(plain, {}), -1);
        EXPECT_EQ(RecordCapture::count("Can't find " + plain), 0u);
    });
}

TEST(RunConfigScript, ArgumentsStreamsAndLogText)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        RecordCapture capture("util.configfiles");
        const std::string out = dir.path() + "/out";
        const std::string probe = script(dir.path(), "probe.sh",
                                         "s=/proc/$$/fd\n"
                                         "x=\"$(readlink $s/0)\n$(readlink $s/1)\n$(readlink $s/2)\"\n"
                                         "echo \"$x\" > \"$1\"\n"
                                         "echo \"$0|$2|$3\" >> \"$1\"");
        EXPECT_EQ(vexo::RunConfigScript(probe, {out, "a b", ""}, true), 0);
        EXPECT_EQ(readWhole(out), "/dev/null\n/dev/null\n/dev/null\n" + probe + "|a b|\n");
        EXPECT_EQ(RecordCapture::count("RunConfigScript: Running " + probe + ": args: " + out +
                                       " a b  , wait 1, configWaitTimeout 300"),
                  1u);
        EXPECT_EQ(vexo::RunConfigScript(probe, out, true), 0);
        EXPECT_EQ(RecordCapture::count("RunConfigScript: Running " + probe + ": arg: " + out +
                                       ", wait 1, configWaitTimeout 300"),
                  1u);
    });
}

TEST(RunConfigScript, NoWaitGivesThePid)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string out = dir.path() + "/out";
        const int pid = vexo::RunConfigScript(script(dir.path(), "bg.sh", "echo $$ > \"$1\""), out, false);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(readWhole(out), std::to_string(pid) + "\n");
    });
}

TEST(RunConfigScript, TimedOutScriptKeepsRunningAndIsReaped)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        vexo::Props().put("agentrix.watch.death.timeout", "1");  // a wait of 0 s: one look
        const std::string pidFile = dir.path() + "/pid";
        const std::string slow = script(dir.path(), "slow.sh", "echo $$ > \"$1\"; sleep 2");
        errno = 0;
        EXPECT_EQ(vexo::RunConfigScript(slow, pidFile, true), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
        const int pid = std::stoi(readWhole(pidFile));
        EXPECT_EQ(::kill(pid, 0), 0) << "left running";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            ::reapChildren();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(::access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0) << "no zombie stays";
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    });
}

TEST(RunExternalCmd, ReadsWholeOutputUpToZeroBytes)
{
    std::string output;
    ASSERT_TRUE(vexo::RunExternalCmd("head -c 1023 /dev/zero | tr '\\0' x", output));
    EXPECT_EQ(output, std::string(1023, 'x'));
    ASSERT_TRUE(vexo::RunExternalCmd("head -c 2046 /dev/zero | tr '\\0' y", output));
    EXPECT_EQ(output, std::string(2046, 'y'));
    ASSERT_TRUE(vexo::RunExternalCmd("printf 'a\\0b'", output));
    EXPECT_EQ(output, "a");
    EXPECT_TRUE(vexo::RunExternalCmd("exit 5", output));
    EXPECT_EQ(output, "");
}

}  // namespace
