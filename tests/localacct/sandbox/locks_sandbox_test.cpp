// The account file locks in the sandbox's /etc: which files a set takes,
// leaves and removes; a second process holding one; Debian's useradd and
// groupadd refused while a reload holds the set; and the retry task on
// the time queue "bg-SECOND".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "tests/support/queue_probe.h"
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


// The lock files a set makes and removes again (all but "/etc/.pwd.lock").
const char* const kPidLockFiles[] = {"/etc/ptmp",  "/etc/passwd.lock", "/etc/shadow.lock",
                                     "/etc/gtmp",  "/etc/group.lock",  "/etc/gshadow.lock"};

void clearLockFiles()
{
    for (const char* path : kPidLockFiles)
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
                    EXPECT_EQ(vexo::test::modeOwner("/etc/.pwd.lock"), "644 0 0");
                    // Each holds the process id, as the shadow tools' own do.
                    for (const char* path : kPidLockFiles) {
                        EXPECT_EQ(vexo::test::modeOwner(path), "644 0 0") << path;
                        EXPECT_EQ(readWhole(path), std::to_string(::getpid())) << path;
                        // The PID file it was linked from is gone.
                        EXPECT_FALSE(exists((std::string(path) + "." + std::to_string(::getpid())).c_str()));
                    }
                }
                if (row.info != nullptr) {
                    EXPECT_EQ(capture.count(row.info), 1u) << row.info;
                }
            }
            for (const char* path : kPidLockFiles) {
                if (row.acquired || std::string(path) != "/etc/gtmp") {
                    EXPECT_FALSE(exists(path)) << path;
                }
            }
            EXPECT_TRUE(exists("/etc/.pwd.lock"));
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
        // A lock file without a PID (never one of the reload's) blocks them
        // at once.
        writeWhole("/etc/group.lock", "");
        const vexo::test::ProgramRun leftover = runProgram({"/usr/sbin/useradd", "x2"});
        EXPECT_EQ(leftover.status, 10) << leftover.err;
        EXPECT_NE(leftover.err.find("existing lock file /etc/group.lock without a PID"), std::string::npos)
            << leftover.err;
        vexo::test::zoneScript().onUserLoad = nullptr;
    });
}

// The lock files of a set whose process ended without releasing them (a
// crash): they hold the id of a process that no longer runs.
long crashWhileHolding()
{
    const pid_t child = ::fork();
    if (child == 0) {
        vexo::LocalAcctLockFiles locks;
        ::_exit(locks.acquire() ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* path : kPidLockFiles)
        EXPECT_EQ(readWhole(path), std::to_string(child)) << path;
    return static_cast<long>(child);
}

TEST(Locks, ACrashedHoldersLocksAreClearedByUseraddAndByTheRetry)
{
    accountSandbox().run([] {
        clearLockFiles();
        crashWhileHolding();
        const vexo::test::ProgramRun useradd = runProgram({"/usr/sbin/useradd", "x"});
        EXPECT_EQ(useradd.status, 0) << useradd.err;
        EXPECT_EQ(runProgram({"/usr/bin/getent", "passwd", "x"}).status, 0);
    });
    accountSandbox().run([] {
        clearLockFiles();
        const long crashed = crashWhileHolding();
        vexo::test::RecordCapture capture("base.lah");
        {
            vexo::LocalAcctLockFiles locks;
            EXPECT_TRUE(locks.acquire());
            for (const char* path : kPidLockFiles) {
                EXPECT_EQ(readWhole(path), std::to_string(::getpid())) << path;
                EXPECT_EQ(capture.count(std::string("Removing lock file '") + path + "' of process " +
                                        std::to_string(crashed) + ", which no longer runs"),
                          1u)
                    << path;
            }
        }
        for (const char* path : kPidLockFiles)
            EXPECT_FALSE(exists(path)) << path;
    });
}

TEST(Locks, ALiveHolderOrALockWithoutAPidIsLeftAlone)
{
    struct Row {
        const char* label;
        std::string content;
    } rows[] = {{"a running process", "1"}, {"no PID", ""}, {"not a PID", "12ab"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        accountSandbox().run([&] {
            clearLockFiles();
            writeWhole("/etc/shadow.lock", row.content);
            vexo::test::RecordCapture capture("base.lah");
            {
                vexo::LocalAcctLockFiles locks;
                EXPECT_FALSE(locks.acquire());
                EXPECT_TRUE(exists("/etc/passwd.lock"));
            }
            EXPECT_EQ(capture.count("Lock file '/etc/shadow.lock' already exist, unable to continue to acquire locks!"),
                      1u);
            EXPECT_EQ(readWhole("/etc/shadow.lock"), row.content);
            EXPECT_FALSE(exists("/etc/passwd.lock"));
            EXPECT_FALSE(exists("/etc/ptmp"));
        });
    }
}

TEST(Locks, AToolThatSkipsLckpwdfFindsTheFileLocksTaken)
{
    accountSandbox().run([] {
        clearLockFiles();
        vexo::LocalAcctLockFiles locks;
        ASSERT_TRUE(locks.acquire());
        // The shadow tools' own protocol without lckpwdf: link a PID file to
        // the lock, and on EEXIST read the holder and ask whether it runs.
        const std::string script =
            "import os,sys\n"
            "for db in ('passwd','shadow','group','gshadow'):\n"
            "    tmp='/etc/%s.%d'%(db,os.getpid()); open(tmp,'w').write(str(os.getpid()))\n"
            "    try:\n"
            "        os.link(tmp,'/etc/%s.lock'%db); print(db,'taken')\n"
            "    except FileExistsError:\n"
            "        pid=int(open('/etc/%s.lock'%db).read()); os.kill(pid,0); print(db,'held by',pid)\n"
            "    os.unlink(tmp)\n";
        const vexo::test::ProgramRun tool = runProgram({"/usr/bin/python3", "-c", script});
        const std::string pid = std::to_string(::getpid());
        EXPECT_EQ(tool.out, "passwd held by " + pid + "\nshadow held by " + pid + "\ngroup held by " + pid +
                                "\ngshadow held by " + pid + "\n")
            << tool.err;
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
