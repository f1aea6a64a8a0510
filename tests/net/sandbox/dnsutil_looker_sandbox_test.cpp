// The DNS query client against dnsmasq (records random per run) and the
// lab's reply server, in a private network; the wire checked with tshark.
#include "net/dnsutil.h"

#include "tests/net/dns_sandbox_util.h"
#include "tests/net/dns_scoped_list.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/replyserver.h"
#include "tests/support/tshark.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vexo {
namespace {

using test::Dnsmasq;
using test::inPrivateNetworkSandbox;
using test::randomLabel;
using test::randomLoopbackAddress;
using test::RecordCapture;
using test::ReplyServer;
using test::ScopedList;

std::vector<std::string> sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

int socketType(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
    return type;
}

TEST(NSLookerSandbox, AnswersAreDnsmasqsRandomRecordsOverUdpAndTcp)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        const std::string host = randomLabel() + ".example.test";
        const std::string first = randomLoopbackAddress();
        const std::string second = randomLoopbackAddress();
        dns.hostRecord(host, {first}).hostRecord(host, {second}).localZone("example.test").start();
        for (const bool tcp : {false, true}) {
            NSLooker looker(dns.address(), 2, tcp);
            const HostentPtr found = looker.lookup(host, true);
            ASSERT_NE(found, nullptr) << tcp;
            EXPECT_EQ(found->name, host);
            EXPECT_EQ(sorted(found->addresses), sorted({first, second}));
            EXPECT_EQ(looker.status, 0);
            EXPECT_FALSE(looker.socket.isClosed());
            EXPECT_EQ(socketType(looker.socket.getFd()), tcp ? SOCK_STREAM : SOCK_DGRAM);
        }
    });
}

TEST(NSLookerSandbox, NameErrorGivesNoHostAndTheDebugText)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        dns.hostRecord(randomLabel() + ".example.test", {randomLoopbackAddress()}).localZone("example.test").start();
        RecordCapture capture("dns.resolver");
        NSLooker looker(dns.address(), 2, false);
        const std::string missing = randomLabel() + ".example.test";
        EXPECT_EQ(looker.lookup(missing, true), nullptr);
        EXPECT_EQ(looker.status, 3);
        EXPECT_EQ(RecordCapture::count("No answers for DNS query looking up " + missing + ". Return Code: 3"), 1u);
    });
}

TEST(NSLookerSandbox, SiteKeyMakesExactlyTheTwoSiteNames)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        const std::string target = randomLabel() + ".example.test";
        const std::string address = randomLoopbackAddress();
        dns.hostRecord(target, {address})
            .srvRecord("_ldap._tcp.Paris._sites.example.test", target, 389)
            .srvRecord("_ldap._tcp.London._sites.example.test", target, 3268)
            .srvRecord("_ldap._tcp.example.test", target, 1)
            .localZone("example.test")
            .start();
        ScopedList sites("agentrix.lookup.sites.example.test", {"Paris", "London"});
        const auto capture = test::settledCapture("udp port 53");
        NSLooker looker(dns.address(), 2, false);
        SrvRecordList records;
        looker.lookupSrv("_ldap._tcp.example.test", true, records);
        const auto rows = capture->fields({"dns.qry.name"}, "dns.flags.response == 0");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], "_ldap._tcp.Paris._sites.example.test");
        EXPECT_EQ(rows[1][0], "_ldap._tcp.London._sites.example.test");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records.front()->port, 389);
        EXPECT_EQ(records.back()->port, 3268);
        EXPECT_EQ(records.front()->target, target);
        EXPECT_EQ(records.back()->target, target);
        // Glue of a reply goes to every record of the list so far, the
        // first site's records included.
        EXPECT_EQ(records.front()->addresses, (std::vector<std::string>{address, address}));
        EXPECT_EQ(records.back()->addresses, std::vector<std::string>{address});
    });
}

TEST(NSLookerSandbox, LargeSrvSetIsTruncatedOverUdpAndWholeOverTcp)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        std::set<std::string> targets;
        for (int i = 0; i < 40; ++i) {
            const std::string target = randomLabel(30) + ".example.test";
            targets.insert(target);
            dns.srvRecord("_ldap._tcp.big.example.test", target, 389, 0, i);
        }
        dns.localZone("example.test").start();
        NSLooker looker(dns.address(), 2, false);
        SrvRecordList records;
        try {
            looker.lookupSrv("_ldap._tcp.big.example.test", true, records);
            FAIL() << "no truncation";
        } catch (const TryAgainException& e) {
            EXPECT_STREQ(e.what(), "DNS trunc, retry with tcp");
        }
        EXPECT_EQ(looker.status, NSLooker::STATUS_TRUNCATED);
        looker.setTcp(true);
        records.clear();
        looker.lookupSrv("_ldap._tcp.big.example.test", true, records);
        std::set<std::string> found;
        for (const SrvRecordPtr& record : records)
            found.insert(record->target);
        EXPECT_EQ(found, targets);
    });
}

TEST(NSLookerSandbox, CnameInAnSrvAnswerYieldsOnlyTheSrvRecords)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server(test::fixtureScenario("reply_srv_cname.bin"));
        NSLooker looker(server.address(), 2, false);
        SrvRecordList records;
        looker.lookupSrv("_ldap._tcp.example.test", true, records);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front()->target, "dc1.example.test");
        EXPECT_EQ(records.front()->port, 389);
    });
}

TEST(NSLookerSandbox, ANameHoldingAColonFails)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server(test::fixtureScenario("hostile_colon.bin"));
        NSLooker looker(server.address(), 2, false);
        try {
            looker.lookup("example.com", true);
            FAIL() << "accepted";
        } catch (const BadDataException& e) {
            EXPECT_NE(std::string(e.what()).find("holds a character that no host name may hold"), std::string::npos);
        }
    });
}

TEST(NSLookerSandbox, ReverseLookupAsksTheReversedName)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        const std::string target = randomLabel() + ".example.test";
        dns.ptrRecord("3.2.1.127.in-addr.arpa", target).start();
        const auto capture = test::settledCapture("udp port 53");
        NSLooker looker(dns.address(), 2, false);
        const HostentPtr found = looker.lookupPtr(inet_addr("127.1.2.3"), true);
        const auto rows = capture->fields({"dns.qry.name", "dns.qry.type"}, "dns.flags.response == 0");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "3.2.1.127.in-addr.arpa");
        EXPECT_EQ(rows[0][1], "12");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, target);
        EXPECT_EQ(found->addresses, std::vector<std::string>{"127.1.2.3"});
    });
}

TEST(NSLookerSandbox, StaleReplyIsDroppedAndTheRightOneTakenWithoutResend)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-stale-then-right");
        NSLooker looker(server.address(), std::vector<std::string>{"2", "2"}, false);
        const HostentPtr found = looker.lookup("fixed.vexolab.test", true);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->addresses, std::vector<std::string>{"10.77.0.50"});
        EXPECT_EQ(server.requests().size(), 1u);
    });
}

TEST(NSLookerSandbox, EmptyTimeOutListSendsNothing)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-silent");
        NSLooker looker(server.address(), std::vector<std::string>{}, false);
        try {
            looker.lookup("fixed.vexolab.test", true);
            FAIL() << "no time-out";
        } catch (const TimeoutException& e) {
            EXPECT_STREQ(e.what(), "timeout during DNS lookup");
        }
        EXPECT_EQ(looker.status, NSLooker::STATUS_TIMEOUT);
        EXPECT_FALSE(looker.socket.isClosed());
        EXPECT_TRUE(server.requests().empty());
    });
}

TEST(NSLookerSandbox, TimeOutTextsKeepZerosAndSetTheFirstNonZero)
{
    NSLooker looker("127.0.0.1", std::vector<std::string>{"0", "x", "3s", "5"}, false);
    EXPECT_EQ(looker.timeouts, (std::vector<int>{0, 0, 3, 5}));
    EXPECT_EQ(looker.socket.getRecvTimeout(), 3);
    EXPECT_EQ(looker.socket.getSendTimeout(), 3);
    EXPECT_EQ(looker.socket.connectTimeout, 3);
    EXPECT_EQ(looker.status, NSLooker::STATUS_NONE);
}

TEST(NSLookerSandbox, SetTcpReconnectsOnlyOnAChange)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        const std::string host = randomLabel() + ".example.test";
        dns.hostRecord(host, {randomLoopbackAddress()}).start();
        NSLooker looker(dns.address(), 2, false);
        ASSERT_NE(looker.lookup(host, true), nullptr);
        const int udp = looker.socket.getFd();
        looker.setTcp(false);
        EXPECT_EQ(looker.socket.getFd(), udp);
        ASSERT_NE(looker.lookup(host, true), nullptr);
        EXPECT_EQ(looker.socket.getFd(), udp);
        looker.setTcp(true);
        EXPECT_TRUE(looker.socket.isClosed());
        ASSERT_NE(looker.lookup(host, true), nullptr);
        EXPECT_EQ(socketType(looker.socket.getFd()), SOCK_STREAM);
    });
}

TEST(NSLookerSandbox, TcpQueriesCarryTheLengthAndSplitRepliesDecode)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-tcp-split");
        const auto capture = test::settledCapture("tcp port 53");
        NSLooker looker(server.address(), 2, true);
        const HostentPtr found = looker.lookup("fixed.vexolab.test", true);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->addresses, std::vector<std::string>{"10.77.0.50"});
        const auto sent = capture->fields({"tcp.payload"}, "tcp.dstport == 53 && tcp.len > 0");
        ASSERT_EQ(sent.size(), 1u);
        std::string payload = sent[0][0];
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        ASSERT_GE(payload.size(), 4u);
        EXPECT_EQ(std::stoul(payload.substr(0, 4), nullptr, 16), payload.size() / 2 - 2);
        const auto replies = capture->fields({"tcp.len"}, "tcp.srcport == 53 && tcp.len > 0");
        EXPECT_GE(replies.size(), 3u);
    });
}

// DNS carries no secrets: its socket dumps the bytes it sends at TRACE,
// while the plain socket writes only the sizes.
TEST(NSLookerSandbox, QueriesAreDumpedOnTheTraceChannel)
{
    inPrivateNetworkSandbox([] {
        ReplyServer server("dns-fixed");
        RecordCapture capture("net.trace", Logger::TRACE);
        NSLooker looker(server.address(), 2, false);
        ASSERT_NE(looker.lookup("fixed.vexolab.test", true), nullptr);
        EXPECT_EQ(RecordCapture::count("BSDSockets::send size="), 1u);
        // The query's bytes: the row holding the name shows it as text.
        EXPECT_GE(RecordCapture::count("vexolab"), 1u);
    });
}

}  // namespace
}  // namespace vexo
