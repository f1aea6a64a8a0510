// Connects and port probes against listeners, refused ports and nft-dropped
// ports on 127.0.0.0/8 inside a private network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/net_listener.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/routeblock.h"
#include "tests/support/sandbox.h"
#include "net/connectutil.h"
#include "runtime/properties.h"
#include "runtime/time_util.h"
#include "runtime/unique_fd.h"

using namespace vexo;
using vexo::test::ipv4Address;
using vexo::test::NftDrop;
using vexo::test::randomLoopbackAddress;
using vexo::test::RouteBlock;
using vexo::test::Sandbox;
using vexo::test::TestListener;

namespace {

Sandbox network(const std::string& config = "")
{
    Sandbox sb;
    sb.privateNetwork();
    if (!config.empty())
        sb.seed("/etc/tolvenor/tolvenor.conf", config);
    return sb;
}

int connectTo(const std::string& address, int port, timeval* tv, UniqueFd& fd)
{
    const sockaddr_in sa = ipv4Address(address, port);
    return connectWithTimeout(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), tv);
}

UniqueFd tcpSocket()
{
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool nonBlocking(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// The connectutil records (headers stripped) until the final port-check one.
std::vector<std::string> portCheckRecords()
{
    std::vector<std::string> out;
    while (std::optional<std::string> d = Sandbox::syslog().next()) {
        const std::size_t at = d->find("util.io.connectutil");
        if (at == std::string::npos)
            continue;
        out.push_back(d->substr(at + 20));
        if (out.back().rfind("Complete port check", 0) == 0)
            break;
    }
    return out;
}

bool hasRecord(const std::vector<std::string>& records, const std::string& prefix)
{
    return std::any_of(records.begin(), records.end(),
                       [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
}

// Runs body(ip) with connectutil's DEBUG records captured and listeners on
// ip:389 and ip:445.
void goodPortSandbox(const std::function<void(const std::string&)>& body)
{
    network("log.util.io.connectutil: DEBUG\n").run([&] {
        Props();
        Sandbox::syslog().drain();
        const std::string ip = randomLoopbackAddress();
        TestListener a(ip, 389);
        TestListener b(ip, 445);
        body(ip);
    });
}

}  // namespace

TEST(ConnectUtilProbe, ConnectRefusedIs111AndStaysNonBlocking)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        UniqueFd fd = tcpSocket();
        timeval tv{5, 0};
        EXPECT_EQ(connectTo(ip, 88, &tv, fd), 111);
        EXPECT_TRUE(nonBlocking(fd.get()));
        EXPECT_EQ(tv.tv_sec, 5);
        EXPECT_EQ(tv.tv_usec, 0);
    });
}

TEST(ConnectUtilProbe, ConnectSuccessLeavesLessThanTheRecordAndBlocks)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        TestListener listener(ip, 389);
        UniqueFd fd = tcpSocket();
        timeval tv{5, 0};
        EXPECT_EQ(connectTo(ip, 389, &tv, fd), 0);
        EXPECT_FALSE(nonBlocking(fd.get()));
        const long left = tv.tv_sec * 1000000L + tv.tv_usec;
        EXPECT_LT(left, 5000000L);
        EXPECT_GT(left, 4000000L);
        // No record: no time to deduct, no wait needed for loopback.
        UniqueFd fd2 = tcpSocket();
        EXPECT_EQ(connectTo(ip, 389, nullptr, fd2), 0);
    });
}

TEST(ConnectUtilProbe, HalfSecondRecordWaitsNothing)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(ip, 445);
        UniqueFd fd = tcpSocket();
        timeval tv{0, 500000};
        const double start = currentTimeSecs();
        EXPECT_EQ(connectTo(ip, 445, &tv, fd), 62);
        EXPECT_LT(elapsedSecs(start), 0.4);  // whole seconds only: 0
        EXPECT_EQ(tv.tv_sec, 0);
        EXPECT_EQ(tv.tv_usec, 500000);
    });
}

TEST(ConnectUtilProbe, ConnectThatFailsAtOnceGivesItsErrno)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        RouteBlock block;
        block.unreachable(ip, 88).prohibit(ip, 464);
        UniqueFd fd = tcpSocket();
        timeval tv{5, 0};
        EXPECT_EQ(connectTo(ip, 88, &tv, fd), ENETUNREACH);
        UniqueFd fd2 = tcpSocket();
        EXPECT_EQ(connectTo(ip, 464, &tv, fd2), EACCES);
        EXPECT_EQ(tv.tv_sec, 5);
    });
}

TEST(ConnectUtilProbe, AliveRefusedAnswersBeforeDroppedTimesOut)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(ip, 445);
        const timeval tv{5, 0};
        const double start = currentTimeSecs();
        EXPECT_EQ(CheckIPAliveWithTimeout(ip, {88, 445}, &tv), 111);
        EXPECT_LT(elapsedSecs(start), 2.0);
        EXPECT_EQ(CheckIPAliveWithTimeout(ip, {445, 88}, &tv), 111);
    });
}

TEST(ConnectUtilProbe, AliveWhenAnyPortConnects)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        TestListener listener(ip, 445);
        NftDrop drop;
        drop.dropInput(ip, 88);
        const timeval tv{5, 0};
        const double start = currentTimeSecs();
        EXPECT_EQ(CheckIPAliveWithTimeout(ip, {88, 445}, &tv), 0);
        EXPECT_LT(elapsedSecs(start), 2.0);
    });
}

TEST(ConnectUtilProbe, AliveTimesOutWith110OrEndsWithAnAtOnceFailure)
{
    network().run([] {
        const std::string ip = randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(ip, 88).dropOutput(ip, 445);
        RouteBlock block;
        block.unreachable(ip, 135);
        const timeval tv{0, 300000};
        EXPECT_EQ(CheckIPAliveWithTimeout(ip, {88, 445}, &tv), 110);
        // A connect that fails at once ends the probe with its errno.
        EXPECT_EQ(CheckIPAliveWithTimeout(ip, {88, 135}, &tv), ENETUNREACH);
    });
}

TEST(ConnectUtilProbe, GoodPortsLeaveOutARefusedPort)
{
    goodPortSandbox([](const std::string& ip) {
        std::vector<int> good{7};
        CheckGoodPort(ip, {389, 88, 445}, timeval{5, 0}, good);
        EXPECT_EQ(good, (std::vector<int>{389, 445}));
        const std::vector<std::string> records = portCheckRecords();
        EXPECT_TRUE(hasRecord(records, "Connected to " + ip + ":88 in ")) << ::testing::PrintToString(records);
        EXPECT_TRUE(hasRecord(records, "Connect to " + ip + ":88 failed(3): errno=111 (Connection refused)"));
        EXPECT_TRUE(hasRecord(records, "Complete port check in ")) << ::testing::PrintToString(records);
        EXPECT_NE(records.back().find(": errno=111 (Connection refused)"), std::string::npos) << records.back();
    });
}

TEST(ConnectUtilProbe, GoodPortsEmptyWhenAConnectFailsAtOnce)
{
    goodPortSandbox([](const std::string& ip) {
        RouteBlock block;
        block.unreachable(ip, 88);
        std::vector<int> good{1, 2, 3};
        CheckGoodPort(ip, {389, 88, 445}, timeval{5, 0}, good);
        EXPECT_TRUE(good.empty());
        const std::vector<std::string> records = portCheckRecords();
        // Every socket it made is closed (the first call may open the
        // logger's own connection, so count around a second one).
        const int before = vexo::test::openDescriptorCount();
        CheckGoodPort(ip, {389, 88, 445}, timeval{5, 0}, good);
        EXPECT_EQ(vexo::test::openDescriptorCount(), before);
        EXPECT_TRUE(hasRecord(records, "Connect to " + ip + ":88 failed: errno=101 (Network is unreachable)"))
            << ::testing::PrintToString(records);
        EXPECT_NE(records.back().find(": errno=101 (Network is unreachable)"), std::string::npos) << records.back();
    });
}
