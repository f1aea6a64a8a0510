// The network test servers themselves: dnsmasq answers what the test put in
// and changes on restart, the reply server logs what it got, the capture
// reads back, and the drop and route rules do what their headers say.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/net/net_listener.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/replyserver.h"
#include "tests/support/routeblock.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "net/connectutil.h"
#include "runtime/unique_fd.h"

using vexo::test::Dnsmasq;
using vexo::test::inPrivateNetwork;
using vexo::test::ipv4Address;
using vexo::test::LabRequest;
using vexo::test::NftDrop;
using vexo::test::randomLabel;
using vexo::test::randomLoopbackAddress;
using vexo::test::ReplyServer;
using vexo::test::RouteBlock;
using vexo::test::runTool;
using vexo::test::Sandbox;
using vexo::test::TestListener;
using vexo::test::TsharkCapture;

namespace {

void inNetworkNamespace(const std::function<void()>& body)
{
    Sandbox sb;
    sb.privateNetwork().run(body);
}

std::string dig(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"dig", "+short", "+tries=1", "+time=2"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv, "", false).output;
}

int connectResult(const std::string& ip, int port, int seconds)
{
    vexo::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in sa = ipv4Address(ip, port);
    timeval tv{seconds, 0};
    return vexo::connectWithTimeout(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), &tv);
}

}  // namespace

TEST(NetSupport, RandomNamesAndAddressesStayInTheirRanges)
{
    for (int i = 0; i < 50; ++i) {
        const std::string ip = randomLoopbackAddress();
        EXPECT_EQ(ip.rfind("127.", 0), 0u) << ip;
        EXPECT_NE(ip, "127.0.0.1");
        const std::string label = randomLabel(12);
        EXPECT_EQ(label.size(), 12u);
        EXPECT_TRUE(label[0] >= 'a' && label[0] <= 'z') << label;
    }
    EXPECT_NE(randomLabel(), randomLabel());
    // The machine's own namespace is never touched.
    if (!inPrivateNetwork()) {
        EXPECT_THROW(NftDrop(), std::runtime_error);
        EXPECT_THROW(RouteBlock(), std::runtime_error);
    }
}

TEST(NetSupport, DnsmasqAnswersTheTestsRecordsAndRestarts)
{
    inNetworkNamespace([] {
        ASSERT_TRUE(inPrivateNetwork());
        const std::string zone = randomLabel() + ".test";
        const std::string host = randomLabel() + "." + zone;
        const std::string first = randomLoopbackAddress();
        Dnsmasq dns;
        dns.hostRecord(host, {first}).srvRecord("_ldap._tcp." + zone, host, 389, 5, 10).localZone(zone);
        dns.start();
        EXPECT_EQ(dig({"@" + dns.address(), host}), first + "\n");
        EXPECT_EQ(dig({"+tcp", "@" + dns.address(), "-t", "SRV", "_ldap._tcp." + zone}),
                  "5 10 389 " + host + ".\n");
        EXPECT_EQ(runTool({"dig", "+tries=1", "@" + dns.address(), "nothere." + zone}, "", false)
                      .output.find("status: NXDOMAIN") != std::string::npos,
                  true);

        const std::string second = randomLoopbackAddress();
        dns.clearRecords().hostRecord(host, {second}).restart();
        EXPECT_EQ(dig({"@" + dns.address(), host}), second + "\n");
        EXPECT_NE(dns.log().find(host), std::string::npos);
    });
}

TEST(NetSupport, ReplyServerLogsRequestsAndCaptureSeesThem)
{
    inNetworkNamespace([] {
        TsharkCapture capture("udp port 53");
        ReplyServer wrong("dns-wrong-id");
        dig({"@" + wrong.address(), "fixed.vexolab.test"});
        const std::vector<LabRequest> requests = wrong.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].transport, "udp");
        EXPECT_GT(requests[0].bytes.size(), 12u);

        const auto rows = capture.fields({"ip.dst", "dns.flags.response", "dns.id"}, "dns");
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], wrong.address());
        EXPECT_EQ(rows[0][1], "0");
        EXPECT_EQ(rows[1][1], "1");
        EXPECT_NE(rows[0][2], rows[1][2]);  // the scenario's answer has another ID
    });
}

TEST(NetSupport, DropAndRouteRules)
{
    inNetworkNamespace([] {
        const std::string ip = randomLoopbackAddress();
        TestListener a(ip, 389);
        TestListener b(ip, 445);
        {
            NftDrop drop;
            drop.dropInput(ip, 389);
            EXPECT_NE(drop.list().find("tcp dport 389 drop"), std::string::npos);
            EXPECT_EQ(connectResult(ip, 389, 0), 62);
            EXPECT_EQ(connectResult(ip, 445, 1), 0);
        }
        EXPECT_EQ(connectResult(ip, 389, 1), 0);
        {
            RouteBlock block;
            block.unreachable(ip, 445);
            EXPECT_EQ(connectResult(ip, 445, 1), ENETUNREACH);
            EXPECT_EQ(connectResult(ip, 389, 1), 0);
        }
        EXPECT_EQ(connectResult(ip, 445, 1), 0);
        EXPECT_THROW(NftDrop().dropInput("127.0.0.1; flush ruleset", 1), std::invalid_argument);
    });
}
