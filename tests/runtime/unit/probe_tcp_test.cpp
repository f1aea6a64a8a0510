// The TCP probe against listeners of the test's own on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "runtime/osutil.h"
#include "tests/support/child.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::runInChild;

namespace {

// A TCP socket on loopback that stays open as long as the object lives, so its port cannot go to
// another socket meanwhile. A negative backlog leaves it bound without listening.
struct Listener {
    int fd = -1;
    sockaddr_in address{};

    explicit Listener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Port 0 let the kernel choose; reading the address back puts the chosen port into
        // sin_port, which the probes connect to.
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        if (backlog >= 0) {
            EXPECT_EQ(::listen(fd, backlog), 0);
        }
    }
    ~Listener() { ::close(fd); }
};

// The three outcomes, with an optional crowd of descriptors opened first so
// that the probe's own socket lies above 1023.
void probeAll(bool crowd)
{
    std::vector<int> extra;
    if (crowd) {
        struct rlimit limit;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max < 1200) {
            GTEST_SKIP() << "descriptor limit below 1200";
        }
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        // New descriptors take the lowest free number, so after 1100 opens the next socket lies
        // above 1023.
        for (int i = 0; i < 1100; ++i) {
            extra.push_back(::open("/dev/null", O_RDONLY));
            ASSERT_GE(extra.back(), 0);
        }
    }
    Props().put("agentrix.tcp.connect.timeout", "1");

    Listener open(16);
    EXPECT_EQ(probeTcpConnect(open.address), 0);

    sockaddr_in closed;
    {
        Listener bound(-1);  // bound, never listening: the port refuses
        closed = bound.address;
        // Probed while `bound` still holds the port; after its close another process could listen
        // there and accept.
        EXPECT_EQ(probeTcpConnect(closed), 1);
    }

    // Backlog 0 holds one connection; the kernel drops further SYNs.
    Listener full(0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // This connection is never accepted, so it keeps the queue of `full` occupied during the
    // probe.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&full.address), sizeof(full.address)), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probeTcpConnect(full.address), -1);
    // Shows that -1 came from waiting out the timeout of "1" set above, not from an early error;
    // 900 ms leaves some slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ::close(client);

    for (int fd : extra) {
        ::close(fd);
    }
}

}  // namespace

TEST(ProbeTcpConnect, Outcomes)
{
    runInChild([] { probeAll(false); });
}

TEST(ProbeTcpConnect, DescriptorAbove1023)
{
    runInChild([] { probeAll(true); });
}
