// The write that keeps SIGPIPE from the program it runs in: a reader that
// has gone is EPIPE, one that leaves mid-write a short count, and the
// program's disposition, the thread's mask and a SIGPIPE pending before the
// write (delivered once when the program unblocks it, also where /proc
// cannot say whose it is) are as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "lib/pelkit/pkw_nosigpipe.h"
#include "tests/support/child.h"
#include "tests/support/namespace_root.h"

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

enum class Reader { GoneBefore, LeavesMidWrite, ReadsAll };

const char* readerName(Reader reader)
{
    switch (reader) {
    case Reader::GoneBefore:
        return "reader gone before the write";
    case Reader::LeavesMidWrite:
        return "reader leaves mid-write";
    default:
        return "reader reads everything";
    }
}

constexpr size_t kMidWriteLength = 4 << 20;

// One pkwWriteNoSigpipe to a blocking pipe whose reader does as told:
// LeavesMidWrite reads 4 KiB of a 4 MiB write and closes. Checks what the
// write returns.
void writeWithReader(Reader reader)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread readerThread;
    std::string bytes = reader == Reader::LeavesMidWrite ? std::string(kMidWriteLength, 'x') : std::string("ab");
    if (reader == Reader::GoneBefore) {
        close(ends[0]);
    } else {
        readerThread = std::thread([&] {
            char buffer[4096];
            size_t wanted = reader == Reader::LeavesMidWrite ? sizeof buffer : bytes.size();
            for (size_t got = 0; got < wanted;) {
                ssize_t n = read(ends[0], buffer, wanted - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            close(ends[0]);
        });
    }
    errno = 0;
    ssize_t n = pkwWriteNoSigpipe(ends[1], bytes.data(), bytes.size());
    int error = errno;
    if (readerThread.joinable())
        readerThread.join();
    close(ends[1]);
    switch (reader) {
    case Reader::GoneBefore:
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error, EPIPE);
        break;
    case Reader::LeavesMidWrite:
        // The reader read what this write had put in the pipe: a short count.
        EXPECT_GE(n, 4096);
        EXPECT_LT(n, static_cast<ssize_t>(kMidWriteLength));
        break;
    case Reader::ReadsAll:
        EXPECT_EQ(n, 2);
        break;
    }
}

struct DispositionRow {
    const char* name;
    void (*handler)(int);
    const char* plainWrite;  // what SIGPIPE then still does
};

// Whatever the program does with SIGPIPE, a reader gone before or during
// the write costs the write its bytes, no signal reaches the program, and
// SIGPIPE then acts as the program set it.
TEST(PkwNoSigpipe, ReaderGoneIsAnErrorOrAShortCountAndTheProgramKeepsItsSigpipe)
{
    for (const DispositionRow& row : {DispositionRow{"default", SIG_DFL, "killed by SIGPIPE"},
                                      DispositionRow{"handler", countSigpipe, "caught"},
                                      DispositionRow{"ignored", SIG_IGN, "ignored"}}) {
        for (Reader reader : {Reader::ReadsAll, Reader::GoneBefore, Reader::LeavesMidWrite}) {
            SCOPED_TRACE(std::string(row.name) + ", " + readerName(reader));
            vexo::test::runInChild([&] {
                struct sigaction action {};
                action.sa_handler = row.handler;
                sigemptyset(&action.sa_mask);
                ASSERT_EQ(sigaction(SIGPIPE, &action, nullptr), 0);
                gSigpipesCaught = 0;

                writeWithReader(reader);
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
}

struct PendingRow {
    const char* name;
    std::function<void()> raiseBefore;
    int delivered;  // once the program unblocks SIGPIPE
};

const PendingRow kPendingRows[] = {PendingRow{"none", [] {}, 0},
                                   PendingRow{"for the thread", [] { pthread_kill(pthread_self(), SIGPIPE); }, 1},
                                   PendingRow{"for the process", [] { kill(getpid(), SIGPIPE); }, 1},
                                   PendingRow{"for both",
                                              [] {
                                                  pthread_kill(pthread_self(), SIGPIPE);
                                                  kill(getpid(), SIGPIPE);
                                              },
                                              2}};

// In a program that blocks SIGPIPE, with `row`'s SIGPIPEs pending: the
// write leaves the mask as it was, none of its own pending, and those
// pending before delivered exactly once when the program unblocks.
void expectPendingKeptOnce(const PendingRow& row, Reader reader)
{
    struct sigaction action {};
    action.sa_handler = countSigpipe;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &action, nullptr), 0);
    gSigpipesCaught = 0;
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr), 0);
    row.raiseBefore();
    ASSERT_EQ(sigpipePending(), row.delivered > 0);

    writeWithReader(reader);
    EXPECT_TRUE(sigpipeBlocked());
    EXPECT_EQ(sigpipePending(), row.delivered > 0);
    EXPECT_EQ(gSigpipesCaught, 0);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr), 0);
    EXPECT_EQ(gSigpipesCaught, row.delivered);
}

// A caller that blocks SIGPIPE keeps its mask, gets no SIGPIPE of the
// write's own left behind, and keeps each one that was pending before, for
// the thread or for the process: unblocking delivers exactly those.
TEST(PkwNoSigpipe, SigpipePendingBeforeTheWriteIsDeliveredOnceAfterIt)
{
    for (const PendingRow& row : kPendingRows) {
        for (Reader reader : {Reader::ReadsAll, Reader::GoneBefore, Reader::LeavesMidWrite}) {
            SCOPED_TRACE(std::string(row.name) + ", " + readerName(reader));
            vexo::test::runInChild([&] { expectPendingKeptOnce(row, reader); });
        }
    }
}

// Without a readable /proc (a chroot, a hidden or unmounted one) the
// thread's pending SIGPIPEs cannot be told from the process's: the count
// still comes out exact.
TEST(PkwNoSigpipe, WithoutProcTheSigpipesPendingBeforeStillCountOnce)
{
    for (const PendingRow& row : kPendingRows) {
        for (Reader reader : {Reader::ReadsAll, Reader::GoneBefore, Reader::LeavesMidWrite}) {
            SCOPED_TRACE(std::string(row.name) + ", " + readerName(reader));
            vexo::test::runAsNamespaceRoot([&] {
                ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
                ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
                ASSERT_EQ(mount("none", "/proc", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
                ASSERT_NE(access("/proc/thread-self/status", F_OK), 0);
                expectPendingKeptOnce(row, reader);
            });
        }
    }
}

}  // namespace
