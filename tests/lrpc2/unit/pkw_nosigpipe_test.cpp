// The write that keeps SIGPIPE from the program it runs in: a reader that
// has gone is EPIPE, and the program's disposition, the thread's mask and a
// SIGPIPE pending before the write are as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "lib/pelkit/pkw_nosigpipe.h"
#include "tests/support/child.h"

namespace {

// A pipe whose reader has gone.
class ReaderlessPipe {
public:
    ReaderlessPipe()
    {
        if (pipe2(fds_, O_CLOEXEC) == 0)
            close(fds_[0]);
    }
    ~ReaderlessPipe()
    {
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    ReaderlessPipe(const ReaderlessPipe&) = delete;
    ReaderlessPipe& operator=(const ReaderlessPipe&) = delete;
    int writer() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

volatile sig_atomic_t gSigpipesCaught = 0;

void countSigpipe(int)
{
    gSigpipesCaught = gSigpipesCaught + 1;
}

bool sigpipePending()
{
    sigset_t set;
    sigemptyset(&set);
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
}

bool sigpipeBlocked()
{
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    return sigismember(&set, SIGPIPE) == 1;
}

// What a plain write() to a pipe without reader does in a process forked
// from this thread, which inherits the disposition and the thread's mask.
std::string plainWriteOutcome()
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(30);  // the deadline of the wait below
        gSigpipesCaught = 0;
        ReaderlessPipe pipe;
        ssize_t n = write(pipe.writer(), "x", 1);
        _exit(gSigpipesCaught == 1 ? 10 : n < 0 && errno == EPIPE ? 11 : 12);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return "not run";
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGPIPE ? "killed by SIGPIPE" : "killed by signal " + std::to_string(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
    case 10:
        return "caught";
    case 11:
        return "ignored";
    default:
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
}

struct DispositionRow {
    const char* name;
    void (*handler)(int);
    const char* plainWrite;  // what SIGPIPE then still does
};

// Whatever the program does with SIGPIPE, the write is an EPIPE error, no
// signal reaches the program, and SIGPIPE then acts as the program set it.
TEST(PkwNoSigpipe, ReaderGoneIsAnErrorAndTheProgramKeepsItsSigpipe)
{
    for (const DispositionRow& row : {DispositionRow{"default", SIG_DFL, "killed by SIGPIPE"},
                                      DispositionRow{"handler", countSigpipe, "caught"},
                                      DispositionRow{"ignored", SIG_IGN, "ignored"}}) {
        SCOPED_TRACE(row.name);
        vexo::test::runInChild([&] {
            struct sigaction action {};
            action.sa_handler = row.handler;
            sigemptyset(&action.sa_mask);
            ASSERT_EQ(sigaction(SIGPIPE, &action, nullptr), 0);
            gSigpipesCaught = 0;

            int open[2];
            ASSERT_EQ(pipe2(open, O_CLOEXEC), 0);
            EXPECT_EQ(pkwWriteNoSigpipe(open[1], "ab", 2), 2);
            char got[2] = {};
            EXPECT_EQ(read(open[0], got, sizeof got), 2);
            close(open[0]);
            close(open[1]);

            ReaderlessPipe pipe;
            errno = 0;
            EXPECT_EQ(pkwWriteNoSigpipe(pipe.writer(), "x", 1), -1);
            EXPECT_EQ(errno, EPIPE);
            EXPECT_EQ(gSigpipesCaught, 0);
            struct sigaction now {};
            ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, row.handler);
            EXPECT_FALSE(sigpipeBlocked());
            EXPECT_FALSE(sigpipePending());
            EXPECT_EQ(plainWriteOutcome(), row.plainWrite);
        });
    }
}

struct PendingRow {
    const char* name;
    std::function<void()> raiseBefore;
    bool pending;
};

// A caller that blocks SIGPIPE keeps its mask, gets no SIGPIPE of the
// write's own left behind, and keeps one that was pending before.
TEST(PkwNoSigpipe, SigpipePendingBeforeTheWriteIsLeftForItsOwner)
{
    for (const PendingRow& row :
         {PendingRow{"none", [] {}, false},
          PendingRow{"for the thread", [] { pthread_kill(pthread_self(), SIGPIPE); }, true},
          PendingRow{"for the process", [] { kill(getpid(), SIGPIPE); }, true}}) {
        SCOPED_TRACE(row.name);
        vexo::test::runInChild([&] {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr), 0);
            row.raiseBefore();
            ASSERT_EQ(sigpipePending(), row.pending);

            ReaderlessPipe pipe;
            errno = 0;
            EXPECT_EQ(pkwWriteNoSigpipe(pipe.writer(), "x", 1), -1);
            EXPECT_EQ(errno, EPIPE);
            EXPECT_TRUE(sigpipeBlocked());
            EXPECT_EQ(sigpipePending(), row.pending);
        });
    }
}

}  // namespace
