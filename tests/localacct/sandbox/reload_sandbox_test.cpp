// The reload as a whole: management off, a missing account file, no
// change, a failed rewrite tried again, the acting user; and the reload
// driver under strace with the account files' system calls failing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "localacct/handler.h"
#include "runtime/properties.h"
#include "tests/localacct/sandbox/localacct_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::splitLines;
using vexo::test::writeWhole;
using vexo::test::accountSandbox;
using vexo::test::kGroup;
using vexo::test::kPasswd;
using vexo::test::kShadow;
using vexo::test::userNames;

// Tab-separated zone record: kind, state, name, uid, gid, full name, home, shell. State 1 is an
// enabled account, 2 a disabled one and 3 a removed one, as the merge test at the end shows.
const char kZed[] = "user\t1\tzed\t2000\t1000\tZed\t/home/zed\t/bin/sh\n";
// What a rewrite makes of kZed. Kind and state are dropped, and the password field is "x" because
// the password belongs in /etc/shadow. The line goes after the existing ones, so the expected file
// is kPasswd followed by this.
const char kZedLine[] = "zed:x:2000:1000:Zed:/home/zed:/bin/sh\n";



// Modification time in nanoseconds, since two reloads in one test can fall within the same second:
// 5 s and 20 ns give 5000000020. A failing stat gives -1.
long mtimeOf(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? static_cast<long>(st.st_mtim.tv_sec) * 1000000000L + st.st_mtim.tv_nsec : -1;
}

TEST(Reload, ManagementOff)
{
    accountSandbox().run([] {
        (void)::unlink("/etc/.pwd.lock");
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        // zed is offered although management is off, so a reload that asked the zone would show up
        // below, in the load counter and in the user names.
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), kZed);
        vexo::test::ScriptedStore store;
        // The installed pointer refers to a local object, so it is cleared at the end of the body,
        // before the store goes out of scope.
        vexo::installLocalAccountStore(&store);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        EXPECT_EQ(env.logMatching("Local account management feature is disabled").size(), 1u);
        EXPECT_EQ(store.assignmentQueries, 0);
        EXPECT_EQ(vexo::test::zoneScript().userLoads.load(), 0);
        // lckpwdf() creates /etc/.pwd.lock and leaves it behind, which is why the file was
        // unlinked first: its absence now shows that the lock was not taken. A ".pre_kiv" copy
        // would be the trace of a rewrite.
        for (const char* path : {"/etc/ptmp", "/etc/.pwd.lock", "/etc/gtmp", "/etc/group.lock", "/etc/passwd.pre_kiv"})
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
        EXPECT_TRUE(handler.isLoaded());
        EXPECT_EQ(userNames(handler), (std::vector<std::string>{"alice", "root"}));
        EXPECT_EQ(handler.actingUser(), "root");
        vexo::installLocalAccountStore(nullptr);
    });
}

TEST(Reload, ShadowAbsentAtConstructionIsNeverRead)
{
    accountSandbox().run([] {
        // Must come before the first instance() call: whether the shadow file is there is settled
        // when the handler is constructed.
        ASSERT_EQ(::unlink("/etc/shadow"), 0);
        // Without a shadow file the password field here decides the state, and the leading "!"
        // marks alice as locked.
        writeWhole("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nalice:!x:1000:1000::/h:/bin/sh\n");
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        // A shadow file that appears later changes nothing.
        writeWhole("/etc/shadow", "alice:x:1:2:3:4:5:6:7\n");
        handler.reload(false);
        vexo::LocalAccountHandler::UserSet users;
        handler.getLocalUsers(users);
        ASSERT_EQ(users.size(), 2u);
        // The set is ordered by name, so its first user is alice. The shadow file written in
        // between gives her "x" without a "!", so DISABLED shows that the state still comes from
        // "!x" in passwd.
        EXPECT_EQ((*users.begin())->state, vexo::LOCAL_STATE_DISABLED);
    });
}

TEST(Reload, MissingAccountFilesNamedInOrder)
{
    accountSandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        // This reload completes and publishes maps, so there is something to keep when the next
        // one fails.
        handler.reload(false);
        // Both files go, to make the order of the checks visible: the group file is the one
        // reported, and the reload ends there without naming passwd.
        ASSERT_EQ(::unlink("/etc/passwd"), 0);
        ASSERT_EQ(::unlink("/etc/group"), 0);
        handler.reload(false);
        EXPECT_EQ(env.logMatching("The must present local system file /etc/group does not exist. Please fix the "
                                  "issue and run \"acctkeeper -R -f\" to try to update the local system file again")
                      .size(),
                  1u);
        EXPECT_TRUE(env.logMatching("file /etc/passwd does not exist").empty());
        // The flag follows the latest reload while the maps do not: after a failure it turns
        // false, yet the earlier users can still be queried.
        EXPECT_FALSE(handler.isLoaded());
        // The maps of the last completed reload stay.
        EXPECT_EQ(userNames(handler), (std::vector<std::string>{"alice", "root"}));
    });
}

TEST(Reload, NoChangeWritesNothing)
{
    accountSandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::Props().put("agentrix.local.account.manage", "true");
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), kZed);
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        // Asserted because the times taken next mean something only if the first reload really
        // rewrote the file.
        ASSERT_EQ(readWhole("/etc/passwd"), std::string(kPasswd) + kZedLine);
        const long passwdTime = mtimeOf("/etc/passwd");
        const long shadowTime = mtimeOf("/etc/shadow");
        const long groupTime = mtimeOf("/etc/group");
        handler.reload(false);
        EXPECT_EQ(env.logMatching("Detected no change to KQ and zone-managed local accounts, will not update local "
                                  "system files.")
                      .size(),
                  1u);
        // Times are compared, not contents: rewriting a file with identical text would pass a
        // content check but leave a newer time.
        EXPECT_EQ(mtimeOf("/etc/passwd"), passwdTime);
        EXPECT_EQ(mtimeOf("/etc/shadow"), shadowTime);
        EXPECT_EQ(mtimeOf("/etc/group"), groupTime);
        EXPECT_EQ(userNames(handler), (std::vector<std::string>{"alice", "root", "zed"}));
        vexo::installLocalAccountStore(nullptr);
    });
}

TEST(Reload, AFailedRewriteIsTriedAgain)
{
    accountSandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::Props().put("agentrix.local.account.manage", "true");
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), kZed);
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);
        // The saved copy cannot take its name: the rewrite fails.
        ASSERT_EQ(::mkdir("/etc/passwd.pre_kiv", 0755), 0);
        // The entry inside makes the directory non-empty, so neither a rename over it nor a plain
        // rmdir can clear the name.
        ASSERT_EQ(::mkdir("/etc/passwd.pre_kiv/x", 0755), 0);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
        std::vector<std::string> events = vexo::test::eventLines(vexo::test::localAccountEvents(env));
        ASSERT_EQ(events.size(), 1u);
        // rfind with position 0 is a starts-with test. Code 101 reports a failed update, 100 a
        // successful one followed by the user's name.
        EXPECT_EQ(events[0].rfind("101 ", 0), 0u) << events[0];
        std::filesystem::remove_all("/etc/passwd.pre_kiv");
        // Zone records and store time are the same as before, so this reload has work to do only
        // if the handler did not count the failed rewrite as done.
        handler.reload(false);
        EXPECT_EQ(readWhole("/etc/passwd"), std::string(kPasswd) + kZedLine);
        events = vexo::test::eventLines(vexo::test::localAccountEvents(env));
        // The event list is collected anew from the whole log and still holds the 101 from the
        // first attempt, hence the look at the last entry.
        EXPECT_EQ(events.back(), "100 zed");
        vexo::installLocalAccountStore(nullptr);
    });
}

TEST(Reload, ARewriteRemovesWhatAKilledOneLeft)
{
    // The first two leftovers end in six letters and digits, the form mkstemp gives a name. The
    // third has the same prefix but a different ending, and must survive because the cleanup may
    // not take a file it could not have made.
    accountSandbox()
        .seed("/etc/passwd.temp.Ab12Cd", kPasswd)
        .seed("/etc/shadow.temp.Xy34Zw", kShadow, 0640, 0, 42)
        .seed("/etc/passwd.temp.kept-by-hand", kPasswd)
        .run([] {
            vexo::Props().put("agentrix.local.account.manage", "true");
            vexo::test::loadZoneRecords(vexo::test::zoneScript(), kZed);
            vexo::test::ScriptedStore store;
            vexo::installLocalAccountStore(&store);
            vexo::LocalAccountHandler::instance().reload(false);
            EXPECT_EQ(readWhole("/etc/passwd"), std::string(kPasswd) + kZedLine);
            EXPECT_FALSE(std::filesystem::exists("/etc/passwd.temp.Ab12Cd"));
            EXPECT_FALSE(std::filesystem::exists("/etc/shadow.temp.Xy34Zw"));
            EXPECT_TRUE(std::filesystem::exists("/etc/passwd.temp.kept-by-hand"));
            vexo::installLocalAccountStore(nullptr);
        });
}

TEST(Reload, ActingUserWithoutAPasswdLine)
{
    // The body runs as uid 4321, so the shadow file is seeded readable for everyone; otherwise the
    // reload would stop at it.
    accountSandbox().seed("/etc/shadow", kShadow, 0644).runAs(4321, 4321).run([] {
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        // No passwd line has this uid, so the number itself, in decimal, serves as the name.
        EXPECT_EQ(handler.actingUser(), "4321");
        EXPECT_TRUE(handler.isLoaded());
    });
}

// The reload driver in the sandbox, under strace when calls are given.
struct DriverRun {
    // Exit status and captured output of the command. The driver prints one "users:" line per
    // reload to standard output.
    vexo::test::ProgramRun run;
    // Lines of /tmp/driver.log, the log destination that driverSandbox() configures.
    std::vector<std::string> log;
};

// Runs the driver behind a command prefix, which may be any program that executes its remaining
// arguments: strace here, timeout in the fifo test, or nothing. The driver's own arguments follow
// it: zone file, store time and number of reloads. The old log is deleted first, so the lines
// returned belong to this run.
DriverRun runDriver(const std::vector<std::string>& strace, const std::string& zone, const std::string& storeTime,
                    const std::string& reloads)
{
    writeWhole("/tmp/zone", zone);
    (void)::unlink("/tmp/driver.log");
    std::vector<std::string> args = strace;
    for (const std::string& arg : {std::string(LOCALACCT_RELOAD_DRIVER), std::string("/tmp/zone"), storeTime, reloads})
        args.push_back(arg);
    DriverRun out;
    // LeakSanitizer cannot work in a process that is being traced, so leak detection is off for
    // the runs under strace.
    out.run = runProgram(args, "", {"ASAN_OPTIONS=detect_leaks=0"});
    out.log = splitLines(readWhole("/tmp/driver.log"));
    return out;
}

// The driver is a process of its own, so settings made through Props() in the test would not reach
// it; they go into its configuration file instead. DEBUG on both loggers lets the tests find
// messages and audit events in the log.
Sandbox driverSandbox()
{
    return accountSandbox().seed("/etc/tolvenor/tolvenor.conf",
                                 "logger.destination=/tmp/driver.log\nlogger.file.flush.frequency=1\n"
                                 "log.base.lah=DEBUG\nlog.audittrail=DEBUG\nagentrix.local.account.manage=true\n");
}

// strace failing the nth call of the family (counted over the calls on
// path only, when a path is given).
std::vector<std::string> strace(const std::string& path, const std::string& calls, int nth)
{
    // "-f" follows child processes and threads. The trace goes to /dev/null because strace would
    // otherwise mix it into the standard error that the tests print on failure.
    std::vector<std::string> args = {"/usr/bin/strace", "-f", "-o", "/dev/null"};
    if (!path.empty()) {
        args.push_back("-P");
        args.push_back(path);
    }
    // With "/etc/shadow", "openat" and 2 this yields "-P /etc/shadow -e trace=openat -e
    // inject=openat:error=EIO:when=2". A bare number after "when=" hits that one call, and later
    // calls go through again.
    for (const std::string& arg : {std::string("-e"), "trace=" + calls, std::string("-e"),
                                   "inject=" + calls + ":error=EIO:when=" + std::to_string(nth)})
        args.push_back(arg);
    return args;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t countHolding(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

TEST(FaultInjection, ARenameThatFailsReportsOnlyTheFailure)
{
    driverSandbox().run([] {
        // The second rename of the rewrite puts the new file in place (the
        // first keeps the old one as ".pre_kiv").
        const DriverRun driver = runDriver(strace("", "rename,renameat,renameat2", 2), kZed, "1", "1");
        ASSERT_EQ(driver.run.status, 0) << driver.run.err;
        // A failure between the two renames must not leave /etc/passwd missing or half replaced.
        EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
        const std::vector<std::string> events = vexo::test::eventLines(vexo::test::localAccountEvents(driver.log));
        // Exactly one event: a "100 zed" next to the failure would claim an account that is not in
        // the file.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], "101 OS call failed: Input/output error");
        // zed is listed although the file lacks it: the maps are built from the zone records as
        // well and are published even when the write fails.
        EXPECT_EQ(driver.run.out, "users:alice,root,zed\n");
    });
}

TEST(FaultInjection, AnUnreadableShadowFileEndsTheReload)
{
    // The first reload takes one openat and two reads of the shadow file, so the second reload
    // starts with openat number 2 and read number 3. A change in how the file is read shifts these
    // numbers.
    struct Row {
        const char* calls;
        int nth;  // the first call of the second reload
    } rows[] = {{"openat", 2}, {"read", 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.calls);
        driverSandbox().run([&] {
            // With store time 0 the first reload publishes zed but rewrites nothing, which is why
            // the files must still equal their seeded contents and why the counted calls come from
            // plain reading.
            const DriverRun driver = runDriver(strace("/etc/shadow", row.calls, row.nth), kZed, "0", "2");
            ASSERT_EQ(driver.run.status, 0) << driver.run.err;
            EXPECT_EQ(countHolding(driver.log, "Cannot read local system file /etc/shadow: Input/output error"), 1u);
            EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
            EXPECT_EQ(readWhole("/etc/shadow"), kShadow);
            EXPECT_EQ(readWhole("/etc/group"), kGroup);
            // The second reload kept the maps of the first.
            EXPECT_EQ(driver.run.out, "users:alice,root,zed\nusers:alice,root,zed\n");
        });
    }
}

// The lock files of a reload that it removes again.
const char* const kLockFiles[] = {"/etc/ptmp",  "/etc/passwd.lock", "/etc/shadow.lock",
                                  "/etc/gtmp",  "/etc/group.lock",  "/etc/gshadow.lock"};

TEST(UnsafeFiles, AFifoAccountFileEndsTheReloadInSecondsWithTheLocksReleased)
{
    for (const char* path : {"/etc/passwd", "/etc/group", "/etc/shadow"}) {
        SCOPED_TRACE(path);
        driverSandbox().run([&] {
            const std::string saved = readWhole(path);
            ASSERT_EQ(::unlink(path), 0);
            // Opening a fifo for reading blocks until a writer appears, and none does here, so a
            // reader that does not check the file type would hang while holding the locks.
            ASSERT_EQ(::mkfifo(path, 0644), 0);
            const auto start = std::chrono::steady_clock::now();
            // Should the driver hang, it is killed after 30 seconds and the status is no longer 0,
            // so the test ends either way.
            const DriverRun driver =
                runDriver({"/usr/bin/timeout", "-s", "KILL", "30"}, kZed, "1", "1");
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(driver.run.status, 0) << driver.run.err;
            EXPECT_LT(seconds, 10);
            // (The driver's query reloads once more when no maps were
            // published.)
            EXPECT_GE(countHolding(driver.log, std::string("Cannot read local system file ") + path +
                                                   ": not a regular file"),
                      1u);
            for (const char* lock : kLockFiles)
                EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
            // Nothing was written, and Debian's useradd works once the file
            // is back.
            ASSERT_EQ(::unlink(path), 0);
            writeWhole(path, saved);
            EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
            EXPECT_EQ(readWhole("/etc/group"), kGroup);
            // useradd takes the passwd, shadow and group locks itself, so its success shows that
            // none of them is still held.
            const vexo::test::ProgramRun useradd = runProgram({"/usr/sbin/useradd", "x"});
            EXPECT_EQ(useradd.status, 0) << useradd.err;
        });
    }
}

TEST(UnsafeFiles, AnAccountFileOverTheSizeLimitIsReportedAndNothingWritten)
{
    accountSandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::Props().put("agentrix.local.account.manage", "true");
        // The group record gives the group rewrite something to do too. An unchanged group file
        // then shows that trouble with passwd stops the whole update.
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), std::string(kZed) + "group\t1\tzg\t3000\tzed\n");
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);
        // Comment lines up to one byte over 16 MiB.
        std::string big = kPasswd;
        // 1 + 1022 + 1 = 1024 bytes per line.
        const std::string comment = "#" + std::string(1022, 'x') + "\n";
        while (big.size() + comment.size() <= 16u * 1024u * 1024u)
            big += comment;
        // The loop stops with at most 16777216 bytes, so 1 to 1024 remain to reach 16777217. They
        // start on a new line with "#" and thus form one more comment, leaving size as the file's
        // only peculiarity.
        big += std::string(16u * 1024u * 1024u + 1 - big.size(), '#');
        writeWhole("/etc/passwd", big);
        vexo::LocalAccountHandler::instance().reload(false);
        const std::vector<std::string> reported =
            env.logMatching("Cannot read local system file /etc/passwd: larger than 16777216 bytes");
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find("ERROR"), std::string::npos) << reported[0];
        EXPECT_EQ(readWhole("/etc/group"), kGroup);
        EXPECT_EQ(readWhole("/etc/shadow"), kShadow);
        // An added line for zed would make the file 38 bytes longer.
        EXPECT_EQ(std::filesystem::file_size("/etc/passwd"), big.size());
        for (const char* copy : {"/etc/passwd.pre_kiv", "/etc/shadow.pre_kiv", "/etc/group.pre_kiv"})
            EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
        // Neither 100 nor 101: a file refused while reading is reported in the log alone, unlike a
        // rewrite that was started and failed.
        EXPECT_TRUE(vexo::test::eventLines(vexo::test::localAccountEvents(env)).empty());
        vexo::installLocalAccountStore(nullptr);
    });
}

TEST(UnsafeFiles, ALinkedAccountFileIsRefusedAndNothingWritten)
{
    for (const char* path : {"/etc/passwd", "/etc/shadow", "/etc/group"}) {
        SCOPED_TRACE(path);
        accountSandbox().run([&] {
            vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
            vexo::Props().put("agentrix.local.account.manage", "true");
            vexo::test::loadZoneRecords(vexo::test::zoneScript(),
                                        std::string(kZed) + "group\t1\tzg\t3000\tzed\n");
            vexo::test::ScriptedStore store;
            vexo::installLocalAccountStore(&store);
            const std::string target = std::string(path) + ".real";
            ASSERT_EQ(::rename(path, target.c_str()), 0);
            // substr(5) cuts off "/etc/", so the link text is relative: "/etc/passwd.real" becomes
            // "passwd.real".
            ASSERT_EQ(::symlink(target.substr(5).c_str(), path), 0);
            vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
            handler.reload(false);
            EXPECT_EQ(env.logMatching(std::string("Cannot update local system file ") + path +
                                      ": it is not a regular file (a symbolic link)")
                          .size(),
                      1u);
            // Renaming a new file onto the path would have replaced the link itself, so the link
            // text is checked besides the contents, which are read through it.
            EXPECT_EQ(vexo::test::linkText(path), target.substr(5));
            EXPECT_EQ(readWhole("/etc/passwd"), kPasswd);
            EXPECT_EQ(readWhole("/etc/shadow"), kShadow);
            EXPECT_EQ(readWhole("/etc/group"), kGroup);
            for (const char* copy : {"/etc/passwd.pre_kiv", "/etc/shadow.pre_kiv", "/etc/group.pre_kiv"})
                EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
            // The accounts are read all the same.
            EXPECT_EQ(userNames(handler), (std::vector<std::string>{"alice", "root", "zed"}));
            // Once it is a regular file again, the next reload writes.
            ASSERT_EQ(::unlink(path), 0);
            ASSERT_EQ(::rename(target.c_str(), path), 0);
            // Same handler and same zone records: a refused update must stay pending, or this
            // reload would find no change and skip zed.
            handler.reload(false);
            EXPECT_EQ(readWhole("/etc/passwd"), std::string(kPasswd) + kZedLine);
            vexo::installLocalAccountStore(nullptr);
        });
    }
}

}  // namespace

namespace {

std::vector<std::string> namesOf(const vexo::LocalAccountHandler::UserSet& users)
{
    std::vector<std::string> names;
    for (const auto& user : users)
        names.push_back(user->name);
    return names;
}

TEST(Reload, ZoneAccountsMergedAndSortedByState)
{
    accountSandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::Props().put("agentrix.local.account.manage", "true");
        // One record per case: zed enabled, yan disabled, alice a local account to be removed, and
        // a name whose colon would split a passwd line. Group records carry their members as extra
        // fields after the gid.
        vexo::test::loadZoneRecords(vexo::test::zoneScript(),
                                    "user\t1\tzed\t2000\t1000\tZed\t/home/zed\t/bin/sh\n"
                                    "user\t2\tyan\t2001\t1000\tYan\t/home/yan\t/bin/sh\n"
                                    "user\t3\talice\t1000\t1000\tAlice\t/home/alice\t/bin/bash\n"
                                    "user\t1\tbad:name\t2002\t1000\t\t/\t/bin/sh\n"
                                    "group\t1\tdevs\t3000\tzed\tyan\n"
                                    "group\t3\talice\t1000\n");
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        // alice's line is gone and the zone users follow in record order, zed before yan, not
        // alphabetically. The disabled yan is written as well.
        EXPECT_EQ(readWhole("/etc/passwd"), "root:x:0:0:root:/root:/bin/bash\nzed:x:2000:1000:Zed:/home/zed:/bin/sh\n"
                                            "yan:x:2001:1000:Yan:/home/yan:/bin/sh\n");
        // New accounts get "!" as password, so no password matches, and the seven fields after it
        // stay empty.
        EXPECT_EQ(readWhole("/etc/shadow"), "root:*:19000:0:99999:7:::\nzed:!:::::::\nyan:!:::::::\n");
        EXPECT_EQ(readWhole("/etc/group"), "root:x:0:\ndevs:x:3000:zed,yan\n");

        vexo::LocalAccountHandler::UserSet enabled, removed, disabled;
        // The sets are filled by zone state. root, which has no zone record, and the refused
        // bad:name appear in none of them.
        handler.getManagedUserProfiles(enabled, removed, disabled);
        EXPECT_EQ(namesOf(enabled), (std::vector<std::string>{"zed"}));
        EXPECT_EQ(namesOf(removed), (std::vector<std::string>{"alice"}));
        EXPECT_EQ(namesOf(disabled), (std::vector<std::string>{"yan"}));
        vexo::LocalAccountHandler::GroupSet groupsEnabled, groupsRemoved;
        handler.getManagedGroupProfiles(groupsEnabled, groupsRemoved);
        ASSERT_EQ(groupsEnabled.size(), 1u);
        EXPECT_EQ((*groupsEnabled.begin())->name, "devs");
        ASSERT_EQ(groupsRemoved.size(), 1u);
        EXPECT_EQ((*groupsRemoved.begin())->name, "alice");
        // Each user knows its local groups.
        vexo::LocalAccountHandler::UserSet users;
        handler.getLocalUsers(users);
        for (const auto& user : users) {
            if (user->name == "zed") {
                EXPECT_EQ(user->groups, (std::set<std::string>{"devs"}));
            }
        }
        // A record that cannot be written is skipped with a warning, and the other records are
        // still applied.
        EXPECT_FALSE(env.logMatching("Ignoring managed local user bad:name: field _UnixName cannot be written").empty());
        vexo::installLocalAccountStore(nullptr);
    });
}

}  // namespace
