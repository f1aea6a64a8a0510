#include "tests/support/child.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vexo::test {
namespace {

// Exit statuses the child reports with.
constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kThrew = 2;
constexpr int kSkipped = 77;

}  // namespace

void finishChild(const std::function<void()>& body)
{
    int status = kPassed;
    {
        // Failures are collected here rather than in the inherited test
        // result, so that a parent expecting a failure still sees one.
        ::testing::TestPartResultArray parts;
        ::testing::ScopedFakeTestPartResultReporter allThreads(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &parts);
        // A caller's own interception of this thread (EXPECT_NONFATAL_FAILURE)
        // would otherwise take the child's results first.
        ::testing::ScopedFakeTestPartResultReporter thisThread(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: exception escaped: %s\n", e.what());
            status = kThrew;
        } catch (...) {
            std::fprintf(stderr, "child: unknown exception escaped\n");
            status = kThrew;
        }
        for (int i = 0; i < parts.size(); ++i) {
            const auto& part = parts.GetTestPartResult(i);
            if (part.failed()) {
                std::fprintf(stderr, "%s:%d: Failure (in child)\n%s\n", part.file_name() ? part.file_name() : "?",
                             part.line_number(), part.message());
                if (status == kPassed || status == kSkipped)
                    status = kFailed;
            } else if (part.skipped() && status == kPassed) {
                status = kSkipped;
            }
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void awaitChild(int pid, const char* what)
{
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        ADD_FAILURE() << what << ": waitpid failed: " << std::strerror(errno);
        return;
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << what << " died with signal " << WTERMSIG(status);
        return;
    }
    switch (WEXITSTATUS(status)) {
    case kPassed:
        return;
    case kSkipped:
        GTEST_SKIP() << what << " skipped";
    case kThrew:
        ADD_FAILURE() << what << ": an exception escaped the body";
        return;
    default:
        ADD_FAILURE() << what << " failed (exit status " << WEXITSTATUS(status) << ")";
    }
}

void runInChild(const std::function<void()>& body, const char* what)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return;
    }
    if (pid == 0)
        finishChild(body);
    awaitChild(pid, what);
}

}  // namespace vexo::test
