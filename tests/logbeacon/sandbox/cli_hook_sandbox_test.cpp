// Post-command hooks run from a sandbox: the hook is a root-owned copy of a
// printer of its arguments, environment and descriptors, and its standard
// output is a marker file that the test's child opened as descriptor 1.
#include "cli/cli_common.h"
#include "tests/support/build_paths.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexo {
namespace {

const std::string kHooks = "/etc/tolvenor/hooks";
const std::string kMarker = "/run/hook.out";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string printerBytes() { return readFile(HOOK_PRINTER_PATH); }

// Standard output becomes the marker file, which the hook inherits.
void pointStdoutAtMarker()
{
    const int fd = ::open(kMarker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 1), 1);
    ::close(fd);
}

test::Sandbox hookSandbox(const std::string& conf, mode_t mode = 0755)
{
    test::Sandbox sb;
    sb.seed("/etc/tolvenor/tolvenor.conf", conf).seedDir(kHooks, 0755).seed(kHooks + "/p", printerBytes(), mode);
    return sb;
}

// Runs the hooks of one tool run; the verbose lines go to standard error.
std::string runHooks(int result, const std::list<std::string>& extra = {}, bool verbose = true)
{
    testing::internal::CaptureStderr();
    {
        PostCommandHook hook("t", extra, Logger::GetLogger("cli.test.hook"), verbose);
        hook.setResult(result);
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStderr();
}

TEST(CliHook, ConfiguredHookRunsOnceWithItsArguments)
{
    hookSandbox("cli.hook.t: /etc/tolvenor/hooks/p --flag\n").run([] {
        pointStdoutAtMarker();
        const std::string err = runHooks(0, {"/etc/tolvenor/hooks/p --flag"});
        EXPECT_EQ(readFile(kMarker), "arg --flag\nfd 0\nfd 1\nfd 2\n") << "once, no environment, descriptors 0-2";
        EXPECT_EQ(err,
                  "Started executing Post-command-hook /etc/tolvenor/hooks/p\n"
                  "Post-command-hook /etc/tolvenor/hooks/p --flag exits with 0.\n");
    });
}

TEST(CliHook, FailedToolRunsNothing)
{
    hookSandbox("cli.hook.t: /etc/tolvenor/hooks/p\n").run([] {
        pointStdoutAtMarker();
        EXPECT_EQ(runHooks(1), "");
        EXPECT_EQ(readFile(kMarker), "");
    });
}

TEST(CliHook, RefusedAndUnstartableHooks)
{
    hookSandbox("cli.hook.t: /etc/tolvenor/hooks/p\n", 0775).run([] {
        pointStdoutAtMarker();
        EXPECT_EQ(runHooks(0),
                  "Security check failed and Post-command-hook /etc/tolvenor/hooks/p will not be executed.\n");
        EXPECT_EQ(readFile(kMarker), "");
    });
    hookSandbox("cli.hook.t: /etc/tolvenor/hooks/p\n", 0644).run([] {
        EXPECT_EQ(runHooks(0),
                  "Started executing Post-command-hook /etc/tolvenor/hooks/p\n"
                  "Cannot execute /etc/tolvenor/hooks/p: Permission denied\n");
    });
}

TEST(CliHook, LinkToARootHookRuns)
{
    test::Sandbox sb = hookSandbox("cli.hook.t: /etc/tolvenor/hooks/link\n");
    sb.seedLink(kHooks + "/link", kHooks + "/p");
    sb.run([] {
        pointStdoutAtMarker();
        runHooks(0);
        EXPECT_EQ(readFile(kMarker), "fd 0\nfd 1\nfd 2\n");
    });
}

struct ScriptRow {
    const char* name;
    const char* script;
    const char* timeout;
    const char* outcome;
};

TEST(CliHook, OutcomesOfScripts)
{
    const ScriptRow rows[] = {
        {"exit 3", "#!/bin/sh\nexit 3\n", "", "exits with 3."},
        {"signal 9", "#!/bin/sh\nkill -9 $$\n", "", "terminated by signal 9."},
        {"negative timeout is no limit", "#!/bin/sh\nsleep 2\n", "cli.hook.timeout: -5\n", "exits with 0."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::Sandbox sb;
        sb.seed("/etc/tolvenor/tolvenor.conf", std::string("cli.hook.t: /etc/tolvenor/hooks/s\n") + row.timeout)
            .seed(kHooks + "/s", row.script, 0755);
        sb.run([&] {
            const std::string err = runHooks(0);
            EXPECT_NE(err.find(std::string("Post-command-hook /etc/tolvenor/hooks/s ") + row.outcome),
                      std::string::npos)
                << err;
        });
    }
}

TEST(CliHook, TimeLimitTerminatesTheHook)
{
    test::Sandbox sb;
    sb.seed("/etc/tolvenor/tolvenor.conf", "cli.hook.t: /etc/tolvenor/hooks/s\ncli.hook.timeout: 1\n")
        .seed(kHooks + "/s", "#!/bin/sh\ntrap 'echo TERM > /run/term; exit 0' TERM\nsleep 5 & wait\n", 0755);
    sb.run([] {
        const auto start = std::chrono::steady_clock::now();
        const std::string err = runHooks(0, {}, false);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(err, "") << "not verbose";
        // The hook's trap runs when the shell gets the signal, which a
        // loaded machine may take a while to schedule; the file exists
        // before its line is in it.
        for (int i = 0; i < 1500 && readFile("/run/term") != "TERM\n"; ++i)
            ::usleep(20000);
        EXPECT_EQ(readFile("/run/term"), "TERM\n");
    });
}

TEST(CliHook, TimeoutSetting)
{
    struct Row {
        const char* conf;
        int timeout;
    };
    for (const Row& row : {Row{"", 30}, Row{"cli.hook.timeout:\n", 30}, Row{"cli.hook.timeout: 7\n", 7},
                           Row{"cli.hook.timeout: -5\n", -1}, Row{"cli.hook.timeout: x\n", 0}}) {
        test::Sandbox sb;
        sb.seed("/etc/tolvenor/tolvenor.conf", row.conf);
        sb.run([&] { EXPECT_EQ(PostCommandHook("t", nullptr, false).timeout(), row.timeout) << row.conf; });
    }
}

}  // namespace
}  // namespace vexo
