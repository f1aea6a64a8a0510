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
// seconds of waiting for "/etc/.pwd.lock", exit 1).
int runTool(const std::vector<std::string>& args)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const vexo::test::ProgramRun run = runProgram(args);
        if (run.status != 1 || run.err.find("try again later") == std::string::npos)
            return run.status;
    }
    return -1;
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
        std::atomic<int> reloads{0};
        // Every reload sees a newer store and rewrites the files; a short
        // pause between them, or the tools waiting for "/etc/.pwd.lock"
        // would hardly ever get it.
        std::thread reloader([&] {
            while (!stop) {
                ++store.cacheTime;
                handler.reload(false);
                ++reloads;
                // Each reload that finds a lock taken logs it; unread, the
                // sandbox's "/dev/log" fills and the next line blocks a
                // reload that holds every lock, so the tools never get theirs.
                vexo::test::Sandbox::syslog().drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        constexpr int kUsers = 9;
        for (int i = 0; i < kUsers; ++i) {
            const std::string name = "u" + std::to_string(i);
            EXPECT_EQ(runTool({"/usr/sbin/useradd", name}), 0) << name;
            if (i % 3 == 0) {
                EXPECT_EQ(runTool({"/usr/sbin/userdel", name}), 0) << name;
            }
        }
        stop = true;
        reloader.join();
        ++store.cacheTime;
        handler.reload(false);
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
