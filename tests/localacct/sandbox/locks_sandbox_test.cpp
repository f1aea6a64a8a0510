// The account file locks in the sandbox's /etc: which files a set takes,
// leaves and removes; a second process holding one; Debian's useradd and
// groupadd refused while a reload holds the set; and the retry task on
// the time queue "bg-SECOND".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "localacct/handler.h"
#include "localacct/lock_files.h"
#include "runtime/properties.h"
#include "tests/localacct/sandbox/localacct_sandbox.h"
#include "tests/localacct/sandbox/lock_holder.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;
using vexo::test::accountSandbox;
using vexo::test::kGroup;
using vexo::test::kPasswd;
using vexo::test::kShadow;
using vexo::test::userNames;


bool exists(const char* path) { return std::filesystem::exists(path); }


void clearLockFiles()
{
    for (const char* path : {"/etc/ptmp", "/etc/gtmp", "/etc/group.lock"})
        (void)::unlink(path);
}

TEST(Locks, WhatASetTakesLeavesAndRemoves)
{
    struct Row {
        const char* label;
        std::function<void()> setup;
        bool acquired;
        const char* info;
        std::function<void()> after;
    };
    const Row rows[] = {
        {"lock file of passwd absent", [] { (void)::unlink("/etc/.pwd.lock"); }, true, nullptr,
         [] {
             EXPECT_EQ(vexo::test::modeOwner("/etc/.pwd.lock"), "644 0 0");
             EXPECT_EQ(readWhole("/etc/.pwd.lock"), "");
         }},
        {"lock file of passwd present", [] { writeWhole("/etc/.pwd.lock", "kept"); }, true, nullptr,
         [] { EXPECT_EQ(readWhole("/etc/.pwd.lock"), "kept"); }},
        {"gtmp present", [] { writeWhole("/etc/gtmp", "other"); }, false,
         "Lock file '/etc/gtmp' already exist, unable to continue to acquire locks!",
         [] {
             EXPECT_EQ(readWhole("/etc/gtmp"), "other");
             EXPECT_TRUE(exists("/etc/.pwd.lock"));
         }},
    };
    accountSandbox().run([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.label);
            clearLockFiles();
            row.setup();
            vexo::test::RecordCapture capture("base.lah");
            {
                vexo::LocalAcctLockFiles locks;
                EXPECT_EQ(locks.acquire(), row.acquired);
                EXPECT_EQ(locks.acquired, row.acquired ? 1 : 0);
                if (row.acquired) {
                    for (const char* path : {"/etc/ptmp", "/etc/.pwd.lock", "/etc/gtmp", "/etc/group.lock"})
                        EXPECT_EQ(vexo::test::modeOwner(path), "644 0 0") << path;
                }
                if (row.info != nullptr) {
                    EXPECT_EQ(capture.count(row.info), 1u) << row.info;
                }
            }
            EXPECT_FALSE(exists("/etc/ptmp"));
            EXPECT_FALSE(exists("/etc/group.lock"));
            EXPECT_TRUE(exists("/etc/.pwd.lock"));
            if (row.acquired) {
                EXPECT_FALSE(exists("/etc/gtmp"));
            }
            row.after();
        }
    });
}

TEST(Locks, AnotherProcessHoldsThePasswdLock)
{
    accountSandbox().run([] {
        clearLockFiles();
        writeWhole("/etc/.pwd.lock", "");
        vexo::test::LockHolder holder("/etc/.pwd.lock");
        ASSERT_TRUE(holder.locked());
        vexo::test::RecordCapture capture("base.lah");
        {
            vexo::LocalAcctLockFiles locks;
            EXPECT_FALSE(locks.acquire());
            EXPECT_TRUE(exists("/etc/ptmp"));
        }
        EXPECT_EQ(capture.count("Failed to acquire lock for lockfile '/etc/.pwd.lock', unable to continue to acquire "
                                "locks!"),
                  1u);
        EXPECT_FALSE(exists("/etc/ptmp"));
        EXPECT_TRUE(exists("/etc/.pwd.lock"));
        holder.release();
        vexo::LocalAcctLockFiles again;
        EXPECT_TRUE(again.acquire());
    });
}

TEST(Locks, ShadowToolsRefuseWhileAReloadHoldsTheSet)
{
    accountSandbox().run([] {
        clearLockFiles();
        vexo::Props().put("agentrix.local.account.manage", "true");
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        vexo::test::zoneScript().onUserLoad = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        };
        std::thread reload([] { vexo::LocalAccountHandler::instance().reload(false); });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
        }
        // Both wait for the lock of "/etc/.pwd.lock" (about 15 s), side by
        // side, and give up.
        vexo::test::ProgramRun useradd, groupadd;
        std::thread userTool([&] { useradd = runProgram({"/usr/sbin/useradd", "x"}); });
        std::thread groupTool([&] { groupadd = runProgram({"/usr/sbin/groupadd", "y"}); });
        userTool.join();
        groupTool.join();
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
        reload.join();
        EXPECT_EQ(useradd.status, 1) << useradd.err;
        EXPECT_NE(useradd.err.find("useradd: cannot lock /etc/passwd; try again later."), std::string::npos)
            << useradd.err;
        EXPECT_NE(groupadd.status, 0) << groupadd.err;
        EXPECT_NE(groupadd.err.find("try again later."), std::string::npos) << groupadd.err;
        EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
        EXPECT_EQ(runProgram({"/usr/sbin/useradd", "x"}).status, 0);
        EXPECT_EQ(runProgram({"/usr/sbin/groupadd", "y"}).status, 0);
        // A lock file left behind (a crash) blocks them at once.
        writeWhole("/etc/group.lock", "");
        const vexo::test::ProgramRun leftover = runProgram({"/usr/sbin/useradd", "x2"});
        EXPECT_EQ(leftover.status, 10) << leftover.err;
        EXPECT_NE(leftover.err.find("existing lock file /etc/group.lock without a PID"), std::string::npos)
            << leftover.err;
        vexo::test::zoneScript().onUserLoad = nullptr;
    });
}

// A reload that finds "/etc/gtmp" taken, with the retry interval given.
void conflictingReload(const std::string& interval)
{
    writeWhole("/etc/gtmp", "");
    if (!interval.empty())
        vexo::Props().put("agentrix.local.account.update.interval", interval);
    vexo::LocalAccountHandler::instance().reload(false);
}

TEST(Retry, OneTaskDueAfterTheInterval)
{
    struct Row {
        const char* label;
        std::vector<std::string> intervals;  // one reload each; "" leaves the key unset
        long dueFromNow;
    } rows[] = {
        {"default interval", {""}, 5},
        {"two conflicts: the later one decides", {"5", "30"}, 30},
        {"-1: due at once", {"-1"}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        accountSandbox().run([&] {
            clearLockFiles();
            vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
            vexo::Props().put("agentrix.local.account.manage", "true");
            vexo::test::QueueProbe queue;
            for (const std::string& interval : row.intervals)
                conflictingReload(interval);
            const long now = static_cast<long>(::time(nullptr));
            const std::vector<vexo::QueueAblePtr> tasks = queue.tasks();
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0]->getID(), "LocalAcctsUpdate2Files");
            EXPECT_NEAR(static_cast<double>(tasks[0]->getTimeout()), static_cast<double>(now + row.dueFromNow), 1.0);
            EXPECT_EQ(env.logMatching("Posted reloading local accounts task to runQueue.").size(),
                      row.intervals.size());
            EXPECT_EQ(env.logMatching("Failed to acquire lock to update local files, will retry in background").size(),
                      row.intervals.size());
            // The maps are published all the same.
            vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
            EXPECT_TRUE(handler.isLoaded());
            EXPECT_EQ(userNames(handler), (std::vector<std::string>{"alice", "root"}));
            EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
        });
    }
}

TEST(Retry, NothingWithoutTheQueue)
{
    accountSandbox().run([] {
        clearLockFiles();
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::Props().put("agentrix.local.account.manage", "true");
        conflictingReload("");
        EXPECT_TRUE(env.logMatching("Posted reloading local accounts task").empty());
        EXPECT_TRUE(env.logMatching("will retry in background").empty());
        EXPECT_EQ(env.logMatching("Lock file '/etc/gtmp' already exist").size(), 1u);
    });
}

TEST(Retry, TheTaskRewritesOnceTheLockIsFree)
{
    accountSandbox().run([] {
        clearLockFiles();
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::Props().put("agentrix.local.account.manage", "true");
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), "user\t1\tzed\t2000\t1000\tZed\t/home/zed\t/bin/sh\n");
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);
        vexo::test::QueueProbe queue;
        conflictingReload("-1");
        EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
        ::unlink("/etc/gtmp");
        queue.runQueue(0);
        EXPECT_TRUE(queue.tasks().empty());
        EXPECT_EQ(readWhole("/etc/passwd"), std::string(kPasswd) + "zed:x:2000:1000:Zed:/home/zed:/bin/sh\n");
        bool tagged = false;
        for (const std::string& line : env.logMatching("Finish reloading local accounts"))
            tagged = tagged || line.find("bg-SECOND:LocalAcctsUpdate2Files") != std::string::npos;
        EXPECT_TRUE(tagged);
        vexo::installLocalAccountStore(nullptr);
    });
}

}  // namespace
