// Another writer changes a PAM file or the switch between the edit's read
// and its rename (the edit driver under strace, its flushes to disk slowed
// down; the writer acts as soon as the edit has written its new content):
// the edit is made again from the new content, so the writer's line and
// mode stay; a writer that changes the file on every attempt makes the edit
// fail with nothing lost and nothing left behind, and the apply that made it
// reports the failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::existsNoFollow;
using vexo::test::readWhole;
using vexo::test::Sandbox;
using vexo::test::temporaryEntriesOf;
using vexo::test::writeWhole;

struct RaceCase {
    const char* name;
    const char* file;
    const char* content;
    std::vector<std::string> driverArgs;
    const char* edited;  // a text only the edit writes
};

const RaceCase kRaceCases[] = {
    {"PAM file", "/etc/pam.d/tvrace", "auth required pam_unix.so\naccount required pam_unix.so\n",
     {"edit", "/etc/pam.d/tvrace", "0"}, "pam_tolvenor.so"},
    {"switch", "/etc/nsswitch.conf", "passwd: files\ngroup: files\n", {"nss", "/etc/nsswitch.conf"}, "tolvenor"},
};

const char kAppended[] = "# added meanwhile\n";

void appendAndChmod(const std::string& path, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, kAppended, sizeof kAppended - 1), static_cast<ssize_t>(sizeof kAppended - 1));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct RaceRun {
    int status = -1;
    std::string out;
    int changes = 0;
};

// Runs the driver under strace with every fsync slowed down; each time a
// temporary file beside `path` is closed holding content (the edit's new
// content or its copy: the read is done), the writer changes `path`, at
// most `maxChanges` times. A minute at most.
RaceRun raceDriver(const std::string& path, const std::vector<std::string>& driverArgs, int maxChanges)
{
    RaceRun run;
    const std::string dir = path.substr(0, path.rfind('/'));
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE), 0);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        std::vector<std::string> args = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                         "inject=fsync:delay_enter=300000", HOSTCONFIG_EDIT_DRIVER};
        args.insert(args.end(), driverArgs.begin(), driverArgs.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char env0[] = "ASAN_OPTIONS=detect_leaks=0";
        char* envp[] = {env0, nullptr};
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the edit driver ran for a minute";
            break;
        }
        pollfd p = {watch, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? event->name : "";
            struct stat st {};
            if (run.changes < maxChanges && name.find(".temp.") != std::string::npos &&
                ::stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
                appendAndChmod(path, run.changes % 2 == 0 ? 0640 : 0604);
                ++run.changes;
            }
        }
    }
    char text[256];
    for (ssize_t n; (n = ::read(out[0], text, sizeof text)) > 0;)
        run.out.append(text, static_cast<size_t>(n));
    ::close(out[0]);
    ::close(watch);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ConcurrentEdit, AChangeDuringTheEditIsKept)
{
    for (const RaceCase& c : kRaceCases) {
        SCOPED_TRACE(c.name);
        Sandbox().seed(c.file, c.content).run([&] {
            const RaceRun run = raceDriver(c.file, c.driverArgs, 1);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "1\n");
            ASSERT_EQ(run.changes, 1);
            const std::string now = readWhole(c.file);
            EXPECT_NE(now.find(kAppended), std::string::npos) << now;
            EXPECT_NE(now.find(c.edited), std::string::npos) << now;
            EXPECT_EQ(modeOf(c.file), 0640u);
            // The saved configuration is what the edit that replaced the
            // file read: the writer's change included.
            EXPECT_EQ(readWhole(std::string(c.file) + ".pre_kiv"), std::string(c.content) + kAppended);
            EXPECT_TRUE(temporaryEntriesOf(std::string(c.file).substr(0, std::string(c.file).rfind('/'))).empty());
        });
    }
}

TEST(ConcurrentEdit, AFileThatKeepsChangingFailsTheEditWithNothingLost)
{
    for (const RaceCase& c : kRaceCases) {
        SCOPED_TRACE(c.name);
        Sandbox().seed(c.file, c.content).run([&] {
            const RaceRun run = raceDriver(c.file, c.driverArgs, 100);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "0\n");
            std::string expected = c.content;
            for (int i = 0; i < run.changes; ++i)
                expected += kAppended;
            EXPECT_EQ(readWhole(c.file), expected);
            EXPECT_FALSE(existsNoFollow(std::string(c.file) + ".pre_kiv"));
            EXPECT_TRUE(temporaryEntriesOf(std::string(c.file).substr(0, std::string(c.file).rfind('/'))).empty());
        });
    }
}

TEST(ConcurrentEdit, TheApplyReportsAFileThatKeepsChanging)
{
    const struct {
        const char* area;
        const char* file;
    } cases[] = {{"nss", "/etc/nsswitch.conf"}, {"pam", "/etc/pam.d/common-auth"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        Sandbox().run([&] {
            const std::string before = readWhole(c.file);
            const RaceRun run = raceDriver(c.file, {"apply", c.area}, 100);
            EXPECT_EQ(run.status, 3) << run.out;
            EXPECT_NE(run.out.find(std::string("Cannot edit ") + c.file), std::string::npos) << run.out;
            EXPECT_EQ(readWhole(c.file).substr(0, before.size()), before);
            EXPECT_EQ(readWhole(c.file).find("tolvenor"), std::string::npos);
        });
    }
}

}  // namespace
