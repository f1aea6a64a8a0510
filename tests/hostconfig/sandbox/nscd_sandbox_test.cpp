// Debian's nscd over the edited nscd.conf, started in a PID namespace of
// its own inside the sandbox; the test driver finds it there with "ps -e"
// and restarts it through the recording restart script.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/nscd.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/hostconfig/sandbox/standins.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::awaitRestarts;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;

// "unshare -p -f --mount-proc nscd -F": nscd is the namespace's process 1.
pid_t startNscd()
{
    return vexo::test::startQuietly({"/usr/bin/unshare", "-p", "-f", "--mount-proc", "/usr/sbin/nscd", "-F"});
}

// The pid, seen from outside, of the namespace's process 1 (unshare's child).
pid_t namespaceInit(pid_t unsharePid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string children =
            readWhole("/proc/" + std::to_string(unsharePid) + "/task/" + std::to_string(unsharePid) + "/children");
        if (!children.empty()) {
            return std::stoi(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool cacheLinesDisabled(const std::string& stats, const std::string& table)
{
    const size_t at = stats.find(table + " cache:");
    if (at == std::string::npos)
        return false;
    const size_t line = stats.find("cache is enabled", at);
    return line != std::string::npos && stats.compare(line - 4, 4, "no  ") == 0;
}

TEST(RealNscd, EditedConfigurationFoundAndRestarted)
{
    if (::access("/usr/sbin/nscd", X_OK) != 0)
        FAIL() << "nscd is missing (scripts/packages-test)";
    Sandbox().overlay("/usr/share").run([] {
        vexo::test::installScriptRecorders();
        const std::string debian = readWhole(vexo::NSCD_CONF);
        EXPECT_EQ(vexo::FileModifier(vexo::NSCD_CONF, nullptr, false).apply(vexo::DoNSCDConfig), vexo::EDIT_CHANGED);
        EXPECT_EQ(readWhole(std::string(vexo::NSCD_CONF) + ".pre_kiv"), debian);
        EXPECT_EQ(vexo::FileModifier(vexo::NSCD_CONF, nullptr, false).apply(vexo::DoNSCDConfig),
                  vexo::EDIT_UNCHANGED);

        // Without "/run/nscd" nscd ends at once.
        ASSERT_EQ(::mkdir("/run/nscd", 0755), 0);
        const pid_t unshare = startNscd();
        ASSERT_GT(unshare, 0);
        const pid_t init = namespaceInit(unshare);
        ASSERT_GT(init, 0);
        std::string stats;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stats = runProgram({"/usr/sbin/nscd", "-g"}).out;
        } while (stats.find("group cache:") == std::string::npos && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(cacheLinesDisabled(stats, "passwd")) << stats;
        EXPECT_TRUE(cacheLinesDisabled(stats, "group")) << stats;
        EXPECT_FALSE(cacheLinesDisabled(stats, "hosts")) << stats;

        const std::string target = std::to_string(init);
        const vexo::test::ProgramRun pid = runProgram(
            {"/usr/bin/nsenter", "-t", target, "-p", "-m", HOSTCONFIG_EDIT_DRIVER, "pid", "nscd"});
        EXPECT_EQ(pid.out, "1\n") << pid.err;
        const vexo::test::ProgramRun restart = runProgram(
            {"/usr/bin/nsenter", "-t", target, "-p", "-m", HOSTCONFIG_EDIT_DRIVER, "restart-nscd"});
        EXPECT_NE(restart.out.find("nscd is running (pid 1), restart nscd"), std::string::npos) << restart.out;
        EXPECT_EQ(awaitRestarts(1), std::vector<std::string>{std::string(vexo::NSCD_RESTART_SCRIPT) + "|restart|"});

        ::kill(init, SIGTERM);
        int status = 0;
        ::waitpid(unshare, &status, 0);

        // A namespace without nscd.
        const vexo::test::ProgramRun stopped = runProgram(
            {"/usr/bin/unshare", "-p", "-f", "--mount-proc", HOSTCONFIG_EDIT_DRIVER, "restart-nscd"});
        EXPECT_NE(stopped.out.find("nscd is not running"), std::string::npos) << stopped.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(awaitRestarts(1).size(), 1u);
    });
}

}  // namespace
