// Users with log-in sessions (a utmp of the test's own on the sandbox's /run)
// and users with processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "runtime/osutil.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexo;
using vexo::test::runInChild;
using vexo::test::Sandbox;

namespace {

// A child that sleeps as uid until killed.
pid_t sleeper(uid_t uid)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group changes first, because after setuid the process would no longer be allowed to
        // change it.
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(1);
        }
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Reaping matters as much as the kill: a zombie keeps its pid and its /proc entry and would still
// look alive.
void stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Yields a number that was a real process a moment ago. The child is already reaped, so signalling
// the pid finds no process.
pid_t deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void addRecord(const char* user, pid_t pid, const char* line)
{
    struct utmpx record;
    std::memset(&record, 0, sizeof(record));
    record.ut_type = USER_PROCESS;
    record.ut_pid = pid;
    // These fields need no terminating null when full, so strncpy with the whole field size fits
    // them.
    std::strncpy(record.ut_user, user, sizeof(record.ut_user));
    std::strncpy(record.ut_line, line, sizeof(record.ut_line));
    // The id is the last two characters of the line, so "pts/11" gives "11". pututxline picks the
    // slot to overwrite by this id, so lines in one test must end differently.
    std::strncpy(record.ut_id, line + std::strlen(line) - 2, sizeof(record.ut_id));
    ::setutxent();
    ASSERT_NE(::pututxline(&record), nullptr) << user;
    ::endutxent();
}

// Waits until /proc shows the pid under its new owner.
void awaitOwner(pid_t pid, uid_t uid)
{
    const std::string path = "/proc/" + std::to_string(pid);
    // 3000 rounds of 10 ms allow about 30 seconds. The wait is needed because fork returns in the
    // parent before the child has changed its ids.
    for (int i = 0; i < 3000; ++i) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && st.st_uid == uid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "pid " << pid << " never ran as " << uid;
}

}  // namespace

TEST(CurrentUsersUtmp, LiveSessionsOnly)
{
    Sandbox().run([] {
        // pututxline does not create a missing utmp file, so an empty one must exist before the
        // first record.
        const int fd = ::open("/run/utmp", O_CREAT | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::access("/var/run/utmp", F_OK), 0) << "/var/run must lead to /run";
        const pid_t live = sleeper(0);
        // One live session is enough to list alice, even with a dead one recorded before it.
        addRecord("alice", deadPid(), "pts/11");
        addRecord("alice", live, "pts/12");
        addRecord("bob", 1, "pts/13");
        // Pid 0 names no session process. kill() with pid 0 addresses the caller's own process
        // group and would succeed, so carol must be left out.
        addRecord("carol", 0, "pts/14");
        const std::set<std::string> expected{"alice", "bob"};
        EXPECT_EQ(CurrentUsers_UTMP(), expected);
        // Processes of other users answer EPERM, which still proves them alive.
        runInChild([&] {
            // The ids are dropped in a child, which leaves this process root for the checks and
            // the clean-up around it.
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
            EXPECT_EQ(CurrentUsers_UTMP(), expected);
        });
        stop(live);
    });
}

TEST(CurrentUsersProc, ProcessOwners)
{
    Sandbox().run([] {
        const uid_t uid = 54321;
        // Asked before the sleeper starts, this shows that the uid owns no process yet, so the
        // later "true" must come from the sleeper.
        EXPECT_FALSE(IsActiveUsername("nobody-here", uid));
        const pid_t pid = sleeper(uid);
        awaitOwner(pid, uid);
        EXPECT_TRUE(IsActiveUsername("ignored", uid));
        EXPECT_EQ(CurrentUsers().count(uid), 1u);
        EXPECT_EQ(CurrentUsers().count(0), 1u);
        stop(pid);
        // The sleeper is reaped by now, so the uid must vanish from both answers.
        EXPECT_FALSE(IsActiveUsername("ignored", uid));
        EXPECT_EQ(CurrentUsers().count(uid), 0u);
    });
}
