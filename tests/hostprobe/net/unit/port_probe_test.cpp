// The TCP port probe and the socket wait on loopback and socket pairs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "hostprobe/dns_server_checks.h"
#include "hostprobe/host_net_checks.h"
#include "tests/hostprobe/net/net_fixture.h"

namespace vexo::test {
namespace {

// A TCP socket bound to a free loopback port; listening on request. While
// it is bound and not listening, connects to its port are refused.
class BoundPort {
public:
    explicit BoundPort(bool listening) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (listening && ::listen(m_fd, 4) != 0)) {
            ADD_FAILURE() << "cannot prepare a loopback port";
        }
        m_address = address;
    }
    ~BoundPort() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    const sockaddr_in& address() const { return m_address; }

private:
    int m_fd = -1;
    sockaddr_in m_address {};
};

TEST_F(NetCheckTest, ConnectToClosedLoopbackPortFails) {
    BoundPort closed(false);
    LogCapture log;
    EXPECT_EQ(connectPortWithTimeout(closed.address()), PROBE_FAILED);
    // Refused either at once or through the pending error.
    std::string text = log.text();
    EXPECT_TRUE(text.empty() || text == "err from getsockopt: 111\n") << text;
}

TEST_F(NetCheckTest, ConnectToListeningLoopbackPortAnswers) {
    BoundPort open(true);
    LogCapture log;
    EXPECT_EQ(connectPortWithTimeout(open.address()), PROBE_ANSWERED);
    EXPECT_EQ(log.text(), "");
}

TEST_F(NetCheckTest, WaitSocketReportsReadableAndTimeOut) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(waitSocket(pair[0], 0), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(waitSocket(pair[0], 0), 1);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(NetCheckTest, WaitSocketWorksForDescriptorsBeyondTheSelectLimit) {
    // A login's soft limit is often 1024; any user may raise it to the hard one.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int high = ::fcntl(pair[0], F_DUPFD_CLOEXEC, 1500);
    if (high < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        GTEST_SKIP() << "hard descriptor limit below 1500";
    }
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(waitSocket(high, 1), 1);
    ::close(high);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace vexo::test
