// Frame input/output outcomes, waits, peer credentials and bounded copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/pelkit/lrpc2_frame.h"
#include "lib/pelkit/pkw_wait.h"
#include "tests/support/child.h"

namespace {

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
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(LRPC2SendAll(p.fd[0], nullptr, 0, 1, 1), 0);
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], nullptr, 0, 1, 1), 0);
}

TEST(Lrpc2Frame, TimeoutPeerGoneAndClosedDescriptor)
{
    Pair p;
    char buf[4];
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
        EXPECT_EQ(LRPC2SendAll(fds[1], "x", 1, 1, 0), 405);
        close(fds[1]);
    });
}

TEST(Lrpc2Frame, TimeoutZeroBlocksAndRestoresNonBlocking)
{
    Pair p;
    int flags = fcntl(p.fd[1], F_GETFL);
    ASSERT_EQ(fcntl(p.fd[1], F_SETFL, flags | O_NONBLOCK), 0);
    ASSERT_EQ(write(p.fd[0], "abcd", 4), 4);
    char buf[4];
    EXPECT_EQ(LRPC2RecvAll(p.fd[1], buf, 4, 0, 1), 0);
    EXPECT_NE(fcntl(p.fd[1], F_GETFL) & O_NONBLOCK, 0);
}

TEST(Lrpc2Wait, ReadyTimeoutAndHangUp)
{
    Pair p;
    EXPECT_EQ(pkwWaitWritable(p.fd[0], 1), 1);
    EXPECT_EQ(pkwWaitReadable(p.fd[0], 0), 0);
    p.closeEnd(1);
    errno = EINVAL;
    EXPECT_EQ(pkwWaitReadable(p.fd[0], 1), -1);
    EXPECT_EQ(errno, 0);
}

TEST(Lrpc2Wait, PeerCredentials)
{
    Pair p;
    uid_t uid = 12345;
    gid_t gid = 12345;
    ASSERT_EQ(pkwGetPeerCred(p.fd[0], &uid, &gid), 0);
    EXPECT_EQ(uid, geteuid());
    EXPECT_EQ(gid, getegid());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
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
    out[0] = 'x';
    EXPECT_STREQ(pkwCopyBounded(out, "abc", 1), "");
    EXPECT_EQ(pkwCopyBounded(nullptr, "abc", 4), nullptr);
}

TEST(Lrpc2Wait, TemporaryDirectoryForOrdinaryUsers)
{
    char buf[5];
    ASSERT_EQ(pkwGetTempDir(1000, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/tmp");
    EXPECT_EQ(pkwGetTempDir(1000, buf, 4), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(pkwGetTempDir(0, nullptr, 10), -1);
    EXPECT_EQ(errno, EFAULT);
}

}  // namespace
