// Debian's useradd and userdel in a loop beside reloads that rewrite the
// account files every time: each side keeps the other out with the lock
// files, so nothing either wrote is lost or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "localacct/handler.h"
#include "runtime/properties.h"
#include "tests/localacct/sandbox/localacct_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::splitLines;

// How many lines of the file start with "name:".
size_t linesOf(const std::string& path, const std::string& name)
{
    size_t n = 0;
    for (const std::string& line : splitLines(readWhole(path)))
        n += line.rfind(name + ":", 0) == 0 ? 1 : 0;
    return n;
}

// A shadow tool run until it gets the locks (it gives up after about 15
// seconds of waiting for "/etc/.pwd.lock", exit 1): its exit status, and
// what it wrote to its standard error when that is not 0.
struct ToolResult {
    int status = -1;
    std::string err;
};

ToolResult runTool(const std::vector<std::string>& args)
{
    ToolResult result;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const vexo::test::ProgramRun run = runProgram(args);
        result = {run.status, run.err};
        if (run.status != 1 || run.err.find("try again later") == std::string::npos)
            break;
    }
    return result;
}

TEST(Concurrency, ShadowToolsBesideReloadsLoseAndDoubleNothing)
{
    vexo::test::accountSandbox().run([] {
        vexo::Props().put("agentrix.local.account.manage", "true");
        vexo::test::loadZoneRecords(vexo::test::zoneScript(),
                                    "user\t1\tzed\t2000\t1000\tZed\t/home/zed\t/bin/sh\n"
                                    "user\t2\tyan\t2001\t1000\tYan\t/home/yan\t/bin/sh\n"
                                    "group\t1\tzg\t3000\tzed\tyan\n");
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        std::atomic<bool> stop{false};
        std::atomic<bool> logDone{false};
        std::atomic<int> reloads{0};
        // The sandbox's "/dev/log" holds a few lines only, and a rewriting
        // reload writes more than that while it holds every lock; the tools
        // log as well. Read by a thread that does nothing else, as a syslog
        // daemon would, it never blocks a writer.
        std::thread logReader([&] {
            while (!logDone)
                vexo::test::Sandbox::syslog().next(std::chrono::milliseconds(50));
        });
        // Every reload sees a newer store and rewrites the files; a short
        // pause between them, or the tools waiting for "/etc/.pwd.lock"
        // would hardly ever get it.
        std::thread reloader([&] {
            while (!stop) {
                ++store.cacheTime;
                handler.reload(false);
                ++reloads;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        constexpr int kUsers = 9;
        for (int i = 0; i < kUsers; ++i) {
            const std::string name = "u" + std::to_string(i);
            const ToolResult added = runTool({"/usr/sbin/useradd", name});
            EXPECT_EQ(added.status, 0) << name << ": " << added.err;
            if (i % 3 == 0) {
                const ToolResult removed = runTool({"/usr/sbin/userdel", name});
                EXPECT_EQ(removed.status, 0) << name << ": " << removed.err;
            }
        }
        stop = true;
        reloader.join();
        ++store.cacheTime;
        handler.reload(false);
        logDone = true;
        logReader.join();
        EXPECT_GT(reloads.load(), 0);

        for (int i = 0; i < kUsers; ++i) {
            const std::string name = "u" + std::to_string(i);
            const size_t expected = i % 3 == 0 ? 0 : 1;
            EXPECT_EQ(linesOf("/etc/passwd", name), expected) << name;
            EXPECT_EQ(linesOf("/etc/shadow", name), expected) << name;
            EXPECT_EQ(linesOf("/etc/group", name), expected) << name;
        }
        for (const char* name : {"root", "alice", "zed", "yan"}) {
            EXPECT_EQ(linesOf("/etc/passwd", name), 1u) << name;
            EXPECT_EQ(linesOf("/etc/shadow", name), 1u) << name;
        }
        EXPECT_EQ(linesOf("/etc/group", "zg"), 1u);
        EXPECT_EQ(runProgram({"/usr/sbin/pwck", "-r", "-q"}).status, 0);
        for (const char* lock : {"/etc/ptmp", "/etc/passwd.lock", "/etc/shadow.lock", "/etc/gtmp", "/etc/group.lock",
                                 "/etc/gshadow.lock"})
            EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
        vexo::installLocalAccountStore(nullptr);
    });
}

}  // namespace
