// The transfer utilities over pipes and socket pairs (no network): time-out
// results, what they do to the caller's record, and no SIGPIPE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/child.h"
#include "net/connectutil.h"
#include "runtime/unique_fd.h"

using namespace vexo;

namespace {

struct Pair {
    UniqueFd a;
    UniqueFd b;
};

Pair socketPair()
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

TEST(ConnectUtilFd, ReadReturnsWhatOneReadGives)
{
    Pair p = socketPair();
    ASSERT_EQ(::write(p.b.get(), "hello", 5), 5);
    char buf[16] = {};
    const timeval tv{1, 0};
    EXPECT_EQ(readWithTimeout(p.a.get(), buf, 3, &tv), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(readWithTimeout(p.a.get(), buf, sizeof(buf), nullptr), 2);
    p.b.close();
    EXPECT_EQ(readWithTimeout(p.a.get(), buf, sizeof(buf), &tv), 0);
}

TEST(ConnectUtilFd, ReadTimeOutKeepsTheRecord)
{
    Pair p = socketPair();
    char buf[4];
    timeval tv{0, 200000};
    errno = 0;
    EXPECT_EQ(readWithTimeout(p.a.get(), buf, sizeof(buf), &tv), -2);
    EXPECT_EQ(errno, 62);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 200000);
}

TEST(ConnectUtilFd, ReadOnABadDescriptorIsMinusOne)
{
    char buf[4];
    const timeval tv{0, 100000};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    ::close(fds[0]);
    errno = 0;
    // poll reports POLLNVAL; the read then fails with EBADF.
    EXPECT_EQ(readWithTimeout(fds[0], buf, sizeof(buf), &tv), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ConnectUtilFd, WriteTimeOutLeavesNothingInTheRecord)
{
    Pair p = socketPair();
    ::fcntl(p.a.get(), F_SETFL, O_NONBLOCK);
    const std::vector<char> block(65536, 'x');
    while (::write(p.a.get(), block.data(), block.size()) > 0) {
    }
    timeval tv{0, 200000};
    errno = 0;
    EXPECT_EQ(writeWithTimeout(p.a.get(), block.data(), block.size(), &tv), -2);
    EXPECT_EQ(errno, 62);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
}

TEST(ConnectUtilFd, WriteLeavesTheTimeThatIsLeft)
{
    Pair p = socketPair();
    timeval tv{5, 0};
    EXPECT_EQ(writeWithTimeout(p.a.get(), "abc", 3, &tv), 3);
    // A ready descriptor takes next to nothing of the five seconds.
    const long left = tv.tv_sec * 1000000L + tv.tv_usec;
    EXPECT_LE(left, 5000000L);
    EXPECT_GT(left, 4000000L);
    char buf[3];
    EXPECT_EQ(::read(p.b.get(), buf, 3), 3);
}

TEST(ConnectUtilFd, WriteToAClosedPeerIsEpipeNotSigpipe)
{
    vexo::test::runInChild([] {
        ::signal(SIGPIPE, SIG_DFL);
        Pair p = socketPair();
        p.b.close();
        timeval tv{1, 0};
        errno = 0;
        EXPECT_EQ(writeWithTimeout(p.a.get(), "abc", 3, &tv), -1);
        EXPECT_EQ(errno, EPIPE);
    });
}

TEST(ConnectUtilFd, WriteToAPipeStillWrites)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd r(fds[0]);
    UniqueFd w(fds[1]);
    timeval tv{1, 0};
    EXPECT_EQ(writeWithTimeout(w.get(), "xy", 2, &tv), 2);
}

TEST(ConnectUtilFd, SetBlockingAndPeerText)
{
    Pair p = socketPair();
    setBlocking(p.a.get(), false);
    EXPECT_NE(::fcntl(p.a.get(), F_GETFL) & O_NONBLOCK, 0);
    setBlocking(p.a.get(), true);
    EXPECT_EQ(::fcntl(p.a.get(), F_GETFL) & O_NONBLOCK, 0);
    // A pipe has no peer.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(peerToString(fds[0]), "");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ConnectUtilFd, EmptyPortListIsAliveAndGoodPortsEmpty)
{
    EXPECT_EQ(CheckIPAliveWithTimeout("127.0.0.1", {}, nullptr), 0);
    std::vector<int> out{1, 2};
    CheckGoodPort("127.0.0.1", {}, timeval{1, 0}, out);
    EXPECT_TRUE(out.empty());
}
