// lock_with_retry against another process holding an fcntl lock on the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "credapi/protectedcred.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

using Clock = std::chrono::steady_clock;

// A process that write-locks the whole file, signals through a pipe and
// holds the lock until it is killed (or, should the test end without
// killing it, for 30 s: it holds the test's output open).
pid_t holdLock(const std::string& path)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0)
            _exit(1);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        alarm(30);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    const ssize_t got = read(ready[0], &c, 1);
    close(ready[0]);
    return got == 1 ? pid : -1;
}

struct LockCase {
    const char* delay;  // nullptr: the default
    const char* total;
    int releaseMs;  // the holder is killed this long after the call (0: after it)
    int result;
    unsigned long maxRetries;
    long minMs;
    long maxMs;
};

TEST(LockWithRetry, AgainstAnotherHolder)
{
    const LockCase cases[] = {
        // The defaults: 5 ms apart, at most 100 retries, then the WARN line.
        {nullptr, nullptr, 0, -1, 100, 450, 2500},
        // No delay: one attempt.
        {"0", "500", 0, -1, 0, 0, 100},
        // A total below the delay: one attempt.
        {"50", "20", 0, -1, 0, 0, 100},
        // The holder lets go 50 ms after the call: success within the budget.
        // The holder is killed from a thread timed from the call, so a
        // loaded machine cannot let the lock go before the call starts.
        {"5", "500", 50, 0, 100, 50, 450},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(std::string("delay ") + (c.delay ? c.delay : "default") + " release "
                     + std::to_string(c.releaseMs));
        runInChild([&] {
            RecordCapture capture("credapi.protectedcred", Logger::DEBUG);
            if (c.delay != nullptr) {
                Props().put("http.proxy.cred.file.lock.retry.delay", c.delay);
                Props().put("http.proxy.cred.file.lock.retry.total.delay", c.total);
            }
            char templ[] = "/tmp/credapi-lock-XXXXXX";
            const int fd = mkstemp(templ);
            ASSERT_GE(fd, 0);
            const pid_t holder = holdLock(templ);
            ASSERT_GT(holder, 0);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            const auto start = Clock::now();
            std::thread release;
            if (c.releaseMs > 0)
                release = std::thread([&] {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(c.releaseMs));
                    kill(holder, SIGKILL);
                });
            EXPECT_EQ(lock_with_retry(fd, &lock), c.result);
            const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (release.joinable())
                release.join();
            EXPECT_GE(ms, c.minMs);
            EXPECT_LE(ms, c.maxMs);
            const auto totals = RecordCapture::matching("The total retry ");
            ASSERT_EQ(totals.size(), 1U);
            const unsigned long retries = std::strtoul(totals[0].substr(totals[0].find("The total retry ") + 16).c_str(),
                                                       nullptr, 10);
            EXPECT_LE(retries, c.maxRetries);
            if (c.result == -1) {
                EXPECT_EQ(retries, c.maxRetries);
                EXPECT_EQ(RecordCapture::count("Failed to lock the fd " + std::to_string(fd)), 1U + (retries > 0));
            } else {
                EXPECT_EQ(RecordCapture::count("WARN"), 0U);
            }
            if (c.maxRetries > 0 && retries > 0) {
                EXPECT_EQ(RecordCapture::count("Failed to lock the fd " + std::to_string(fd) +
                                               ", will retry after sleep 5 ms, max try 100 times"),
                          1U);
            }
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
            close(fd);
            unlink(templ);
        });
    }
    EXPECT_EQ(lock_with_retry(-1, nullptr), -1);
}

}  // namespace
}  // namespace vexo::test
