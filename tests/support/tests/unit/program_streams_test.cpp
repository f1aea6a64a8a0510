// Feeding a program that may not take its input: whatever the program
// does with it, the test process lives (SIGPIPE at its default action, as
// in every test program) and learns the program's status. Each case runs in
// a forked child, so that a SIGPIPE would fail the case, not end the run.
#include "tests/support/child.h"
#include "tests/support/netenv.h"
#include "tests/support/program_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using vexo::UniqueFd;
using vexo::test::runInChild;
using vexo::test::runTool;

// More than a pipe holds (64 KiB by default, up to 1 MiB on request).
const std::string kMuchInput(4 << 20, 'x');

void withDefaultSigpipe(const std::function<void()>& body)
{
    runInChild([&] {
        ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
        body();
    });
}

bool sigpipeBlocked()
{
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

struct FedCase {
    const char* name;
    const char* script;
    int status;
    std::size_t outputBytes;
};

// Gone before the first byte, gone half-way, closing its input and going
// on, and writing more than a pipe holds before it reads.
const FedCase kFedCases[] = {
    {"ExitsAtOnce", "exit 3", 3, 0},
    {"TakesTenBytes", "head -c 10 >/dev/null; echo took", 0, 5},
    {"ClosesItsInput", "exec 0<&-; sleep 0.2; echo done", 0, 5},
    {"WritesBeforeReading", "head -c 300000 /dev/zero; cat >/dev/null", 0, 300000},
};

class FedProgram : public ::testing::TestWithParam<FedCase> {};

TEST_P(FedProgram, StatusArrivesAndTheTestGoesOn)
{
    const FedCase& c = GetParam();
    withDefaultSigpipe([&] {
        const auto result = runTool({"/bin/sh", "-c", c.script}, kMuchInput);
        EXPECT_EQ(result.exitCode, c.status);
        EXPECT_EQ(result.output.size(), c.outputBytes);
        EXPECT_FALSE(sigpipeBlocked()) << "the signal mask was not given back";
    });
}

INSTANTIATE_TEST_SUITE_P(Table, FedProgram, ::testing::ValuesIn(kFedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program that neither reads nor writes is given up after the silence
// the caller allows, with its input still unwritten.
TEST(ExchangeWithProgram, SilentProgramIsGivenUpAtTheLimit)
{
    withDefaultSigpipe([] {
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        const UniqueFd outEnd(out[0]);
        std::string text;
        EXPECT_FALSE(vexo::test::exchangeWithProgram(UniqueFd(in[1]), kMuchInput, {{outEnd.get(), &text}},
                                                     std::chrono::milliseconds(300)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
    });
}

// The helpers keep SIGPIPE off their own thread alone: while one feeds a
// program, SIGPIPE's disposition stays the default and another thread that
// writes to a pipe nobody reads still dies of it, as it would without them.
TEST(ExchangeWithProgram, SigpipeStaysWithOtherThreads)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(30);  // a stuck case ends as SIGALRM, not as a hang
        ::signal(SIGPIPE, SIG_DFL);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            ::_exit(10);
        const pid_t program = ::fork();
        if (program == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(ready[1], 3);
            // Says it is being fed (so the feeding has begun), then takes the rest.
            ::execl("/bin/sh", "sh", "-c", "head -c 1 >/dev/null; echo >&3; exec 3>&-; cat >/dev/null",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(ready[1]);
        std::thread feeder([&] {
            std::string text;
            vexo::test::exchangeWithProgram(UniqueFd(in[1]), kMuchInput, {{out[0], &text}});
        });
        feeder.detach();
        char byte;
        if (::read(ready[0], &byte, 1) != 1)
            ::_exit(11);
        struct sigaction now {};
        ::sigaction(SIGPIPE, nullptr, &now);
        if (now.sa_handler != SIG_DFL)
            ::_exit(12);  // changed for the whole process
        int gone[2];
        if (::pipe(gone) != 0)
            ::_exit(10);
        ::close(gone[0]);
        (void)!::write(gone[1], "x", 1);
        ::_exit(13);  // lived through it
    }
    ::close(ready[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFEXITED(status)) << "exit status " << WEXITSTATUS(status)
                                    << " (12: the disposition changed process-wide, 13: the other thread lived)";
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// A peer that is gone: the write fails with EPIPE and the process lives.
TEST(WriteToPeer, GonePeerIsEpipeNotSigpipe)
{
    withDefaultSigpipe([] {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ::close(fds[0]);
        errno = 0;
        EXPECT_FALSE(vexo::test::writeToPeer(fds[1], "hello"));
        EXPECT_EQ(errno, EPIPE);
        EXPECT_FALSE(sigpipeBlocked());
        sigset_t pending;
        ::sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the write's SIGPIPE was left pending";
        ::close(fds[1]);
    });
}

}  // namespace
