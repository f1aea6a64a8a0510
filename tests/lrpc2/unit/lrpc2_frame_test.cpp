// Frame input/output outcomes, waits (also in a process that takes signals
// all the time), peer credentials and bounded copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "lib/pelkit/lrpc2_frame.h"
#include "lib/pelkit/pkw_wait.h"
#include "tests/support/child.h"
#include "tests/support/interval_ticker.h"

namespace {

// A connected pair of stream sockets. An end that is still open is closed by the destructor, one
// given up earlier is marked -1.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void closeEnd(int i)
    {
        close(fd[i]);
        // Without the mark the destructor would close the number again, which may belong to
        // another descriptor by then.
        fd[i] = -1;
    }
};

TEST(Lrpc2Frame, MovesExactCounts)
{
    Pair p;
    EXPECT_EQ(LRPC2SendAll(p.fd[0], "hello", 5, 1, 1), 0);
    char buf[8] = {0};
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], buf, 5, 1, 1), 0);
    EXPECT_STREQ(buf, "hello");
    // Success also leaves errno at 0, not at some value from an earlier wait.
    EXPECT_EQ(errno, 0);
    // A count of zero succeeds without a buffer.
    EXPECT_EQ(LRPC2SendAll(p.fd[0], nullptr, 0, 1, 1), 0);
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], nullptr, 0, 1, 1), 0);
}

TEST(Lrpc2Frame, TimeoutPeerGoneAndClosedDescriptor)
{
    Pair p;
    char buf[4];
    // Nothing was sent, so the one second runs out: 409 is the time-out, 405 below a peer or
    // descriptor that is gone.
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], buf, 4, 1, 1), 409);
    ASSERT_EQ(write(p.fd[0], "ab", 2), 2);
    p.closeEnd(0);
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], buf, 4, 1, 1), 405); // two bytes, then the end
    EXPECT_EQ(LRPC2RecvAll(-1, buf, 4, 1, 1), 405);
}

TEST(Lrpc2Frame, SendToAGoneSocketPeerKeepsTheProcessAlive)
{
    // SIGPIPE stays at its default: MSG_NOSIGNAL must prevent it.
    vexo::test::runInChild([] {
        // Signal dispositions belong to the whole process, so this runs in a child; a SIGPIPE
        // would kill that child and not the test program.
        signal(SIGPIPE, SIG_DFL);
        Pair p;
        p.closeEnd(1);
        EXPECT_EQ(LRPC2SendAll(p.fd[0], "x", 1, 1, 1), 405);
    });
}

TEST(Lrpc2Frame, PipeWithoutReaderGives405AndTheProcessLives)
{
    // SIGPIPE stays at its default: no send flag exists for a pipe.
    vexo::test::runInChild([] {
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        close(fds[0]);
        // The last argument is 0 for the pipe, where the calls on socket pairs pass 1.
        EXPECT_EQ(LRPC2SendAll(fds[1], "x", 1, 1, 0), 405);
        close(fds[1]);
    });
}

TEST(Lrpc2Frame, TimeoutZeroBlocksAndRestoresNonBlocking)
{
    Pair p;
    int flags = fcntl(p.fd[1], F_GETFL);
    ASSERT_EQ(fcntl(p.fd[1], F_SETFL, flags | O_NONBLOCK), 0);
    // The bytes are there before the call, since a time-out of 0 waits without limit and would
    // hang on an empty socket.
    ASSERT_EQ(write(p.fd[0], "abcd", 4), 4);
    char buf[4];
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], buf, 4, 0, 1), 0);
    // The call may switch the descriptor to blocking for its own use, but the caller's O_NONBLOCK
    // must be set again afterwards.
    EXPECT_NE(fcntl(p.fd[1], F_GETFL) & O_NONBLOCK, 0);
}

TEST(Lrpc2Wait, ReadyTimeoutAndHangUp)
{
    Pair p;
    // The waits answer 1 for ready, 0 for a time-out and -1 for a hang-up.
    EXPECT_EQ(pkwWaitWritable(p.fd[0], 1), 1);
    EXPECT_EQ(pkwWaitReadable(p.fd[0], 0), 0);
    p.closeEnd(1);
    // A planted value shows that the call itself sets errno to 0, which tells a hang-up from a
    // system error.
    errno = EINVAL;
    EXPECT_EQ(pkwWaitReadable(p.fd[0], 1), -1);
    EXPECT_EQ(errno, 0);
}

// Only Trickles starts a thread. For the other two the far end is simply left alone, which is
// silence to a receiver and a full buffer to a sender.
enum class FramePeer { Silent, Trickles, NeverReads };

// A peer that sends a byte every 200 ms, well inside the time-out of each
// wait, with the process's signals left to the waiting thread.
class TricklingPeer {
public:
    explicit TricklingPeer(int fd)
    {
        thread_ = std::thread([this, fd] {
            sigset_t all;
            sigfillset(&all);
            // Signals sent to the process go to a thread that does not block them. With all of
            // them blocked here, the timer's signals interrupt the wait under test.
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            while (!stop_ && send(fd, "t", 1, MSG_NOSIGNAL) == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    }
    ~TricklingPeer()
    {
        // The sender looks at the flag between bytes, so the join may take about 200 ms.
        stop_ = true;
        thread_.join();
    }
    TricklingPeer(const TricklingPeer&) = delete;
    TricklingPeer& operator=(const TricklingPeer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct TimerWaitRow {
    const char* name;
    FramePeer peer;
    std::function<int(int fd)> call;  // with a time-out of 1 s
    int expected;
};

// Under an interval timer of 100 ms, each wait of 1 s ends after its one
// second, whether the peer says nothing, trickles bytes or reads nothing.
TEST(Lrpc2Wait, OneSecondUnderAnIntervalTimerIsOneSecond)
{
    // 4 MiB is far more than a socket pair usually buffers, so the send gets stuck while nobody
    // reads.
    const std::string big(4 << 20, 'b');
    char buffer[64];
    // The trickling row needs 64 bytes at five a second, over 12 s in all. It gives 409 after one
    // second only if the time-out covers the whole call and does not start again with each byte.
    for (const TimerWaitRow& row :
         {TimerWaitRow{"pkwWaitReadable, silent peer", FramePeer::Silent,
                       [](int fd) { return pkwWaitReadable(fd, 1); }, 0},
          TimerWaitRow{"LRPC2RecvAll, silent peer", FramePeer::Silent,
                       [&](int fd) { return LRPC2RecvAll(fd, buffer, sizeof buffer, 1, 1); }, 409},
          TimerWaitRow{"LRPC2RecvAll, trickling peer", FramePeer::Trickles,
                       [&](int fd) { return LRPC2RecvAll(fd, buffer, sizeof buffer, 1, 1); }, 409},
          TimerWaitRow{"LRPC2SendAll, peer that never reads", FramePeer::NeverReads,
                       [&](int fd) { return LRPC2SendAll(fd, big.data(), big.size(), 1, 1); }, 409}}) {
        SCOPED_TRACE(row.name);
        vexo::test::runInChild([&] {
            Pair p;
            ASSERT_EQ(fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK), 0);
            // Declared after the pair, so the thread is joined before its descriptor is closed.
            std::optional<TricklingPeer> trickle;
            if (row.peer == FramePeer::Trickles)
                trickle.emplace(p.fd[1]);
            vexo::test::IntervalTicker ticker(std::chrono::milliseconds(100), std::chrono::seconds(10));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(row.call(p.fd[0]), row.expected);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_GE(elapsed, std::chrono::milliseconds(950));
            // A wait that began anew at each 100 ms signal would run past this bound; the lower
            // one catches a wait that gives up at the first signal.
            EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
            // About ten ticks fit into one second; five prove that signals really arrived during
            // the wait.
            EXPECT_GE(ticker.ticks(), 5);
        });
    }
}

TEST(Lrpc2Wait, PeerCredentials)
{
    Pair p;
    // Neither id is likely to be 12345, so a call that wrote nothing is noticed. Both ends belong
    // to this process, hence its own effective ids.
    uid_t uid = 12345;
    gid_t gid = 12345;
    ASSERT_EQ(pkwGetPeerCred(p.fd[0], &uid, &gid), 0);
    EXPECT_EQ(uid, geteuid());
    EXPECT_EQ(gid, getegid());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // A pipe has no peer credentials to ask for.
    EXPECT_EQ(pkwGetPeerCred(fds[0], &uid, &gid), -1);
    close(fds[0]);
    close(fds[1]);
}

TEST(Lrpc2Wait, CopyBoundedAlwaysTerminates)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(pkwCopyBounded(out, "abcdef", sizeof(out)), out);
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(pkwCopyBounded(out, nullptr, sizeof(out)), "");
    // The buffer is already empty from the null source, so it is filled again; a size of 1 then
    // has room for the terminator alone.
    out[0] = 'x';
    EXPECT_STREQ(pkwCopyBounded(out, "abc", 1), "");
    EXPECT_EQ(pkwCopyBounded(nullptr, "abc", 4), nullptr);
}

TEST(Lrpc2Wait, TemporaryDirectoryForOrdinaryUsers)
{
    char buf[5];
    // "/tmp" and its terminator take exactly five bytes; a buffer of four gives ERANGE.
    ASSERT_EQ(pkwGetTempDir(1000, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/tmp");
    EXPECT_EQ(pkwGetTempDir(1000, buf, 4), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(pkwGetTempDir(0, nullptr, 10), -1);
    EXPECT_EQ(errno, EFAULT);
}

}  // namespace
