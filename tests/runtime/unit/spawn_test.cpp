#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/runtime/unit/fd_probe.h"
#include "tests/runtime/unit/temp_dir.h"
#include "runtime/osport.h"

extern char** environ;

namespace {

// Runs before main when this program is started as the probe.
struct ProbeEntry {
    ProbeEntry()
    {
        std::string cmdline;
        {
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t first = cmdline.find('\0');
        if (first == std::string::npos || cmdline.compare(first + 1, std::string::npos,
                                                          std::string(vexo::test::kFdProbeFlag) + '\0') != 0) {
            return;
        }
        std::string out;
        DIR* dir = opendir("/proc/self/fd");
        if (dir != nullptr) {
            while (const dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(dir)) {
                    continue;
                }
                char target[512] = {};
                const std::string link = std::string("/proc/self/fd/") + e->d_name;
                if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) {
                    strcpy(target, "?");
                }
                out += std::string("fd ") + e->d_name + " " + target + "\n";
            }
            closedir(dir);
        }
        for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
            out += std::string("env ") + *env + "\n";
        }
        if (write(1, out.data(), out.size()) < 0) {
            _exit(2);
        }
        _exit(0);
    }
} g_probeEntry;

std::string selfExe()
{
    char buf[4096] = {};
    EXPECT_GT(readlink("/proc/self/exe", buf, sizeof(buf) - 1), 0);
    return buf;
}

std::string fdTarget(int fd)
{
    char buf[512] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), buf, sizeof(buf) - 1) < 0) {
        return "?";
    }
    return buf;
}

std::string readAll(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

struct ProbeReport {
    std::map<int, std::string> fds;
    std::vector<std::string> env;
};

ProbeReport parse(const std::string& text)
{
    ProbeReport r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("fd ", 0) == 0) {
            const size_t space = line.find(' ', 3);
            r.fds[std::stoi(line.substr(3, space - 3))] = line.substr(space + 1);
        } else if (line.rfind("env ", 0) == 0) {
            r.env.push_back(line.substr(4));
        }
    }
    return r;
}

// Spawns the probe in mode 0 with the plan; the probe's descriptor 1 must
// reach `readEnd`'s pipe through the plan.
ProbeReport runProbe(int count, const int* fds, int writeEnd, int readEnd, int useEnv = 0,
                     char* const* envp = nullptr)
{
    const std::string exe = selfExe();
    char* const argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(vexo::test::kFdProbeFlag), nullptr};
    const int status = spawnfve_time_cb(0, count, fds, exe.c_str(), argv, 30, 1, useEnv, nullptr, envp);
    close(writeEnd);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = readAll(readEnd);
    close(readEnd);
    return parse(text);
}

char* const* argvOf(std::vector<std::string>& words, std::vector<char*>& store)
{
    store.clear();
    for (auto& w : words) {
        store.push_back(w.data());
    }
    store.push_back(nullptr);
    return store.data();
}

int run(std::vector<std::string> words, int timeout = -1, int kill = 0)
{
    std::vector<char*> store;
    return spawnfv_time(0, 0, nullptr, words[0].c_str(), argvOf(words, store), timeout, kill, 0);
}

bool listed(pid_t pid)
{
    const auto list = vexo::listedChildren();
    return std::find(list.begin(), list.end(), pid) != list.end();
}

}  // namespace

TEST(Spawn, PlanDuplicatesOneDescriptorTwice)
{
    vexo::test::runInChild([] {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        // The pipe may itself have got descriptor 5: move it out of the way.
        for (int& end : p) {
            const int high = fcntl(end, F_DUPFD_CLOEXEC, 20);
            ASSERT_GE(high, 20);
            close(end);
            end = high;
        }
        ASSERT_EQ(dup3(p[1], 5, O_CLOEXEC), 5);
        const int extra = open("/dev/null", O_RDONLY);  // must not leak into the child
        ASSERT_GE(extra, 0);
        const int plan[] = {5, 5, 2};
        const std::string stderrTarget = fdTarget(2);
        close(p[1]);
        const ProbeReport r = runProbe(3, plan, 5, p[0]);
        ASSERT_EQ(r.fds.size(), 3u);
        EXPECT_EQ(r.fds.at(0), r.fds.at(1));
        EXPECT_EQ(r.fds.at(0).rfind("pipe:", 0), 0u);
        EXPECT_EQ(r.fds.at(2), stderrTarget);
    });
}

TEST(Spawn, PlanSwapsAndLeavesClosed)
{
    vexo::test::runInChild([] {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const std::string pipeTarget = fdTarget(p[1]);
        ASSERT_EQ(dup2(p[1], 0), 0);
        const int devnull = open("/dev/null", O_RDONLY);
        ASSERT_EQ(dup2(devnull, 1), 1);
        close(p[1]);
        const int swap[] = {1, 0};
        const ProbeReport r = runProbe(2, swap, 0, p[0]);
        ASSERT_EQ(r.fds.size(), 2u);
        EXPECT_EQ(r.fds.at(0), "/dev/null");
        EXPECT_EQ(r.fds.at(1), pipeTarget);
    });
    vexo::test::runInChild([] {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const int holes[] = {-1, p[1], -1};
        const ProbeReport r = runProbe(3, holes, p[1], p[0]);
        ASSERT_EQ(r.fds.size(), 1u);
        EXPECT_EQ(r.fds.count(1), 1u);
    });
}

TEST(Spawn, CountZeroInheritsEverything)
{
    vexo::test::runInChild([] {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(dup2(p[1], 1), 1);
        close(p[1]);
        const int extra = open("/dev/null", O_RDONLY);
        ASSERT_EQ(dup2(extra, 40), 40);
        const ProbeReport r = runProbe(0, nullptr, 1, p[0]);
        EXPECT_EQ(r.fds.count(40), 1u);
        EXPECT_EQ(r.fds.count(0), 1u);
        EXPECT_EQ(r.fds.count(1), 1u);
    });
}

TEST(Spawn, Environment)
{
    vexo::test::runInChild([] {
        setenv("VEXO_SPAWN_TEST", "inherited", 1);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const int plan[] = {-1, p[1], -1};
        ProbeReport r = runProbe(3, plan, p[1], p[0]);
        EXPECT_NE(std::find(r.env.begin(), r.env.end(), "VEXO_SPAWN_TEST=inherited"), r.env.end());

        ASSERT_EQ(pipe(p), 0);
        const int plan2[] = {-1, p[1], -1};
        r = runProbe(3, plan2, p[1], p[0], 1, nullptr);
        EXPECT_TRUE(r.env.empty());

        ASSERT_EQ(pipe(p), 0);
        const int plan3[] = {-1, p[1], -1};
        char given[] = "ONLY=this";
        char* const envp[] = {given, nullptr};
        r = runProbe(3, plan3, p[1], p[0], 1, envp);
        EXPECT_EQ(r.env, std::vector<std::string>{"ONLY=this"});
    });
}

TEST(Spawn, ExitStatuses)
{
    int status = run({"/bin/true"});
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    status = run({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(WEXITSTATUS(status), 3);
    status = run({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), 9);
    status = run({"/bin/sh", "-c", "exit 4"}, 10);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(Spawn, NotExecutableAndNotAProgram)
{
    vexo::test::ScratchDir dir;
    const std::string plain = dir.path() + "/plain";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    chmod(plain.c_str(), 0644);
    errno = 0;
    EXPECT_EQ(run({plain}), -1);
    EXPECT_EQ(errno, EACCES);

    const std::string garbage = dir.path() + "/garbage";
    std::ofstream(garbage) << "\x01\x02\x03 not a program";
    chmod(garbage.c_str(), 0755);
    const int status = run({garbage});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 248);  // 256 - ENOEXEC
}

TEST(Spawn, TimeOutTermsAndListsTheChild)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> words{"/bin/sleep", "10"};
    std::vector<char*> store;
    errno = 0;
    const int rc = spawnfv_time(0, 0, nullptr, "/bin/sleep", argvOf(words, store), 2, 1, 0);
    const int err = errno;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const auto list = vexo::listedChildren();
    ASSERT_FALSE(list.empty());
    const pid_t pid = list.back();
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_KILLED);
    EXPECT_EQ(info.si_status, SIGTERM);
    EXPECT_TRUE(listed(pid));
    reapChildren();
    EXPECT_FALSE(listed(pid));
}

TEST(Spawn, NegativeTimeOutExpiresWithoutPolling)
{
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(run({"/bin/sleep", "10"}, -5, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // No half-second step was taken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(run({"/bin/sleep", "10"}, 1073741824, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto list = vexo::listedChildren();
    for (const pid_t pid : list) {
        waitpid(pid, nullptr, 0);
    }
    reapChildren();
}

TEST(Spawn, NoWaitListsAndReaps)
{
    std::vector<std::string> words{"/bin/true"};
    std::vector<char*> store;
    const int pid = spawnfv(1, 0, nullptr, "/bin/true", argvOf(words, store));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(listed(pid));
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    reapChildren();
    EXPECT_FALSE(listed(pid));
}

namespace {
void onAlarm(int) {}
}  // namespace

TEST(Spawn, SignalDuringUnlimitedWaitKeepsTheStatus)
{
    vexo::test::runInChild([] {
        ASSERT_NE(installSignal(SIGALRM, onAlarm), SIG_ERR);
        alarm(1);
        const int status = run({"/bin/sh", "-c", "sleep 2; exit 3"});
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 3);
    });
}

TEST(Spawn, ReplaceModeBecomesTheProgram)
{
    vexo::test::runInChild([] {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string exe = selfExe();
            char* const argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(vexo::test::kFdProbeFlag),
                                  nullptr};
            const int plan[] = {-1, p[1], -1};
            spawnfv(2, 3, plan, exe.c_str(), argv);
            _exit(99);
        }
        close(p[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const ProbeReport r = parse(readAll(p[0]));
        EXPECT_EQ(r.fds.size(), 1u);
    });
}

TEST(Osport, LockFiles)
{
    vexo::test::ScratchDir dir;
    const std::string path = dir.path() + "/lock";
    int holder = 99;
    const int fd = KivLock(path.c_str(), &holder);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(holder, 0);
    const pid_t me = getpid();
    vexo::test::runInChild([&] {
        int other = 99;
        const int fd2 = KivLock(path.c_str(), &other);
        EXPECT_GE(fd2, 0);
        EXPECT_EQ(other, me);
    });
    EXPECT_EQ(KivUnlock(fd), 0);
    vexo::test::runInChild([&] {
        int other = 99;
        EXPECT_GE(KivLock(path.c_str(), &other), 0);
        EXPECT_EQ(other, 0);
    });
    close(fd);
}

TEST(Osport, LockFileReplacesALink)
{
    vexo::test::ScratchDir dir;
    const std::string target = dir.path() + "/target";
    std::ofstream(target) << "untouched";
    chmod(target.c_str(), 0644);
    const std::string path = dir.path() + "/lock";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    int holder = 99;
    const int fd = KivLockMode(path.c_str(), &holder, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(holder, 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::ifstream in(target);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "untouched");
    close(fd);

    holder = 99;
    const int fd2 = KivLockMode((dir.path() + "/lock2").c_str(), &holder, 0640);
    ASSERT_GE(fd2, 0);
    ASSERT_EQ(lstat((dir.path() + "/lock2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    close(fd2);
    EXPECT_EQ(KivLock((dir.path() + "/missing/lock").c_str(), &holder), -1);
    EXPECT_EQ(holder, -1);
}

TEST(Osport, SmallWrappers)
{
    char buf[8];
    EXPECT_EQ(safeStrerror(ENOENT, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "No such");
    char big[128];
    safeStrerror(ENOENT, big, sizeof(big));
    EXPECT_STREQ(big, "No such file or directory");
    EXPECT_EQ(loginNameMax(), 32);
    EXPECT_EQ(fsuidCurrent(), geteuid());
    EXPECT_EQ(fsgidCurrent(), getegid());
    EXPECT_EQ(fsuidCurrent(), geteuid());

    int err = 99;
    struct timespec zero = {0, 0};
    EXPECT_EQ(os_pselect(0, nullptr, nullptr, nullptr, &zero, nullptr, &err), 0);
    EXPECT_EQ(err, 0);
    struct timespec bad = {0, -1};
    EXPECT_EQ(os_pselect(0, nullptr, nullptr, nullptr, &bad, nullptr, &err), -1);
    EXPECT_EQ(err, EINVAL);

    const time_t t = 0;
    char text[64];
    EXPECT_EQ(os_ctime_r(&t, text), text);

    auto first = installSignal(SIGUSR2, onAlarm);
    EXPECT_EQ(installSignal(SIGUSR2, first), onAlarm);
    EXPECT_EQ(installSignal(SIGKILL, onAlarm), SIG_ERR);

    const char* name = program_invocation_short_name;
    detect_progname();
    EXPECT_EQ(program_invocation_short_name, name);
}

TEST(Osport, GeneratorRepeatsAfterSeeding)
{
    vexo::randomSeed(42);
    std::vector<long> a;
    for (int i = 0; i < 5; ++i) {
        a.push_back(vexo::randomDraw());
    }
    vexo::randomSeed(42);
    for (int i = 0; i < 5; ++i) {
        const long v = vexo::randomDraw();
        EXPECT_EQ(v, a[static_cast<size_t>(i)]);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 1L << 31);
    }
    srand48(42);
    EXPECT_EQ(lrand48(), a[0]);
}
