// The DNS server probes and "DNSPROBE"/"DNSCHECK" against servers in a
// private network: dnsmasq, and reply servers that stay silent, answer only
// over UDP, answer late or answer NXDOMAIN.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hostprobe/check_groups.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/host_net_checks.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "net/dnsutil.h"

namespace vexo::test {
namespace {

// Empty NOERROR reply: the request itself with QR set (ID, flags and
// question copied, no records).
const char UDP_EMPTY_REPLY[] =
    R"({"transport": "udp", "port": 53, "copy": [{"from": 0, "length": 512, "to": 0}],)"
    R"( "xor": [{"at": 2, "hex": "80"}]})";
const char UDP_NXDOMAIN_REPLY[] =
    R"({"transport": "udp", "port": 53, "copy": [{"from": 0, "length": 512, "to": 0}],)"
    R"( "xor": [{"at": 2, "hex": "8003"}]})";
const char UDP_SLOW_REPLY[] =
    R"({"transport": "udp", "port": 53, "delay_ms": 150, "copy": [{"from": 0, "length": 512, "to": 0}],)"
    R"( "xor": [{"at": 2, "hex": "80"}]})";
const char TCP_SLOW_REPLY[] =
    R"({"transport": "tcp", "port": 53, "length_prefix": true, "delay_ms": 150,)"
    R"( "copy": [{"from": 0, "length": 512, "to": 0}], "xor": [{"at": 2, "hex": "80"}]})";

const std::vector<std::string> TCP_COMMENTS = {
    "This DNS server does not appear to respond to TCP", "requests. This is OK for small domains but will cause",
    "problems otherwise. Note that the VMware NAT service", "does not support TCP - this is normal."};

class DnsProbeSandbox : public NetCheckTest {
protected:
    void runSandboxed(const std::function<void()>& body) { runInPrivateNetwork(body); }

    // Log lines that report a probe of this transport.
    static std::vector<std::string> probeLines(const LogCapture& log, const std::string& transport) {
        std::vector<std::string> out;
        for (const std::string& line : log.lines()) {
            if (line.find(transport + " ") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

    int count(const std::string& id) const {
        return static_cast<int>(std::count_if(keptResults.begin(), keptResults.end(),
                                              [&](const vexo::Test& t) { return t.id == id; }));
    }
};

TEST_F(DnsProbeSandbox, AnsweringServerWithItsOwnNamePasses) {
    runSandboxed([&] {
        Dnsmasq dns;
        dns.hostRecord("ns1.example.test", {dns.address()}).hostRecord("example.test", {"10.1.2.3"});
        dns.start();
        putFile("/etc/resolv.conf", "search example.test\nnameserver " + dns.address() + "\n");

        LogCapture log;
        probeDnsServers(dnsServerTable);

        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 9u) << log.text();
        EXPECT_EQ(lines[0], "Inspecting DNS configuration ");
        EXPECT_EQ(lines[1], "    Configured DNS servers are: -");
        EXPECT_EQ(lines[2], "        " + dns.address() + " (ns1.example.test)");
        for (int i = 3; i < 8; ++i) {
            EXPECT_TRUE(hasFourDecimals(lines[i], "            UDP OK, response time = ")) << lines[i];
        }
        EXPECT_TRUE(hasFourDecimals(lines[8], "            TCP OK, response time = ")) << lines[8];

        const vexo::Test* probe = result("DNSPROBE");
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->description, "Probe DNS server " + dns.address());
        EXPECT_EQ(probe->status, Pass);
        EXPECT_TRUE(probe->comments.empty());
        const DnsServerInfo& info = dnsServerTable.at(dns.address());
        EXPECT_EQ(info.address, dns.address());
        EXPECT_EQ(info.name, "ns1.example.test");
        EXPECT_THAT(info.udpResults, ::testing::ElementsAre(0, 0, 0, 0, 0));
        EXPECT_EQ(info.udpTimes.size(), 5u);
        EXPECT_EQ(info.tcpResult, 0);
        EXPECT_EQ(indentLevel, 0);

        options().dnsmarg = 5.0;  // a loaded machine must not make it marginal
        EXPECT_TRUE(analyzeDnsHealth());
        ASSERT_NE(options().dnsUdpClient, nullptr);
        EXPECT_EQ(options().dnsUdpClient->server, dns.address());
        ASSERT_NE(options().dnsTcpClient, nullptr);
        EXPECT_THAT(result("DNSCHECK")->comments, ::testing::Contains("Only one DNS server was found in /etc/resolv.conf."));
    });
}

TEST_F(DnsProbeSandbox, ConfiguredListReplacesResolvConfAndProbesAServerOnce) {
    runSandboxed([&] {
        Dnsmasq dns;
        dns.hostRecord("example.test", {"10.1.2.3"});
        dns.start();
        // resolv.conf names an address nothing listens on; it must not be asked.
        putFile("/etc/resolv.conf", "nameserver 127.0.0.9\n");
        useConfiguration("dns.servers: " + dns.address() + " " + dns.address() + "\n");

        LogCapture log;
        probeDnsServers(dnsServerTable);

        // Given twice, probed once: five UDP probes, not ten.
        EXPECT_EQ(count("DNSPROBE"), 1);
        ASSERT_EQ(dnsServerTable.size(), 1u);
        const DnsServerInfo& info = dnsServerTable.at(dns.address());
        EXPECT_EQ(info.udpResults.size(), 5u);
        EXPECT_EQ(info.udpTimes.size(), 5u);
        EXPECT_EQ(info.name, "");
        EXPECT_THAT(log.lines(), ::testing::Contains("        " + dns.address()));
    });
}

TEST_F(DnsProbeSandbox, NoServerConfiguredFailsWithAnEmptyTable) {
    runSandboxed([&] {
        putFile("/etc/resolv.conf", "search example.test\n");
        EXPECT_FALSE(checkDnsHealth());
        EXPECT_EQ(count("DNSPROBE"), 0);
        const vexo::Test* check = result("DNSCHECK");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->status, Failed);
        EXPECT_EQ(check->comments.size(), 9u);
        EXPECT_EQ(check->comments.back(), "DNS servers.");
    });
}

TEST_F(DnsProbeSandbox, SilentServerTimesOutEveryProbe) {
    runSandboxed([&] {
        ReplyServer udp("dns-silent");
        ReplyServer tcp("dns-tcp-hang", udp.address());
        putFile("/etc/resolv.conf", "nameserver " + udp.address() + "\n");

        LogCapture log;
        EXPECT_FALSE(checkDnsHealth());

        EXPECT_THAT(probeLines(log, "UDP"), ::testing::Each(::testing::Eq("            UDP probe failed: timeout")));
        EXPECT_EQ(probeLines(log, "UDP").size(), 5u);
        EXPECT_THAT(probeLines(log, "TCP"), ::testing::ElementsAre("            TCP probe failed: timeout"));
        EXPECT_THAT(log.lines(), ::testing::Contains("        " + udp.address()));

        const vexo::Test* probe = result("DNSPROBE");
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->status, Warning);
        EXPECT_THAT(probe->comments,
                    ::testing::ElementsAre("This DNS server does not respond to requests. This is a serious problem"));
        const vexo::Test* check = result("DNSCHECK");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->status, Failed);
        EXPECT_EQ(check->comments.front(), "No good DNS servers were found.");
        EXPECT_EQ(check->comments.back(), " " + udp.address() + " (unknown): dead");
        EXPECT_EQ(options().dnsUdpClient, nullptr);
        EXPECT_THAT(dnsServerTable.at(udp.address()).udpResults, ::testing::ElementsAre(1, 1, 1, 1, 1));
        EXPECT_EQ(dnsServerTable.at(udp.address()).tcpResult, 1);

        // One reverse query, then five A queries for the domain, each at
        // least the 2-second wait and the 1-second pause after the last.
        // The logged times are when the server got round to each packet,
        // which a loaded machine delays by a varying amount: the bounds
        // leave half a second for that and still prove both waits.
        std::vector<LabRequest> requests = udp.requests();
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(queryType(requests[0]), 12);
        EXPECT_TRUE(recursionDesired(requests[0]));
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(queryType(requests[i]), 1);
            EXPECT_EQ(queryName(requests[i]), "example.test");
            EXPECT_FALSE(recursionDesired(requests[i]));
            if (i > 1) {
                EXPECT_GE(requests[i].time - requests[i - 1].time, 2.5) << "query " << i;
            }
        }
        EXPECT_GE(requests[1].time - requests[0].time, 1.5);
        // One connection (the log may add an empty entry when it closes)
        // carrying one A query.
        std::set<std::string> sources;
        int queries = 0;
        for (const LabRequest& request : tcp.requests()) {
            sources.insert(request.source);
            if (!request.bytes.empty()) {
                ++queries;
                EXPECT_EQ(queryType(request), 1);
            }
        }
        EXPECT_EQ(sources.size(), 1u);
        EXPECT_EQ(queries, 1);
    });
}

TEST_F(DnsProbeSandbox, UdpOnlyServerBecomesTheUdpResolver) {
    runSandboxed([&] {
        ReplyServer udp(UDP_EMPTY_REPLY);
        putFile("/etc/resolv.conf", "nameserver " + udp.address() + "\n");

        LogCapture log;
        EXPECT_TRUE(checkDnsHealth());

        EXPECT_THAT(probeLines(log, "TCP"), ::testing::ElementsAre("            TCP probe failed: rejected"));
        const vexo::Test* probe = result("DNSPROBE");
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->status, Warning);
        EXPECT_THAT(probe->comments, ::testing::ElementsAreArray(TCP_COMMENTS));
        const vexo::Test* check = result("DNSCHECK");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->status, Warning);
        EXPECT_EQ(check->comments.front(), "One or more DNS servers are dead or marginal.");
        EXPECT_EQ(check->comments.back(), " " + udp.address() + " (unknown): TCP dead but UDP OK");
        ASSERT_NE(options().dnsUdpClient, nullptr);
        EXPECT_EQ(options().dnsUdpClient->server, udp.address());
        EXPECT_EQ(options().dnsTcpClient, nullptr);

        // The IP diagnostics run through it; an empty answer names nothing.
        ASSERT_EQ(runTool({"ip", "link", "add", "hpv0", "type", "veth", "peer", "name", "hpv1"}).exitCode, 0);
        ASSERT_EQ(runTool({"ip", "addr", "add", "10.99.0.5/24", "dev", "hpv0"}).exitCode, 0);
        ASSERT_EQ(runTool({"ip", "link", "set", "hpv0", "up"}).exitCode, 0);
        LogCapture diagnostics;
        ipDiagnostics();
        EXPECT_THAT(diagnostics.lines(),
                    ::testing::IsSupersetOf({"IP Diagnostics", "Local IP Address: 10.99.0.5",
                                             "Not found in DNS!Make sure it is in Reverse Lookup Zone."}));
        std::vector<LabRequest> requests = udp.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(queryName(requests.back()), "5.0.99.10.in-addr.arpa");
        EXPECT_TRUE(recursionDesired(requests.back()));
    });
}

TEST_F(DnsProbeSandbox, NxdomainCountsAsAnAnswer) {
    runSandboxed([&] {
        ReplyServer udp(UDP_NXDOMAIN_REPLY);
        ReplyServer tcp("dns-tcp-fixed", udp.address());
        putFile("/etc/resolv.conf", "nameserver " + udp.address() + "\n");
        LogCapture log;
        probeDnsServers(dnsServerTable);
        EXPECT_THAT(dnsServerTable.at(udp.address()).udpResults, ::testing::ElementsAre(0, 0, 0, 0, 0));
        EXPECT_EQ(result("DNSPROBE")->status, Pass);
    });
}

TEST_F(DnsProbeSandbox, SlowServerIsMarginalUnderTheDefaultThreshold) {
    runSandboxed([&] {
        ReplyServer udp(UDP_SLOW_REPLY);
        ReplyServer tcp(TCP_SLOW_REPLY, udp.address());
        putFile("/etc/resolv.conf", "nameserver " + udp.address() + "\n");
        LogCapture log;
        probeDnsServers(dnsServerTable);
        EXPECT_EQ(result("DNSPROBE")->status, Pass);

        EXPECT_TRUE(analyzeDnsHealth());
        EXPECT_EQ(result("DNSCHECK")->comments.back(), " " + udp.address() + " (unknown): marginal");
        EXPECT_EQ(dnsServerTable.at(udp.address()).state, DNS_SERVER_MARGINAL);

        // A threshold well above the delay makes it good (and above the
        // probes' 2-second wait: a loaded machine must not make it marginal).
        options().dnsmarg = 5.0;
        EXPECT_TRUE(analyzeDnsHealth());
        EXPECT_EQ(dnsServerTable.at(udp.address()).state, DNS_SERVER_OK);
        EXPECT_EQ(result("DNSCHECK")->comments.front(), "Only one DNS server was found in /etc/resolv.conf.");
    });
}

struct RecursionRow {
    std::string label;
    bool recursive;
    std::string configuration;
    bool expected;
};

class DnsProbeRecursion : public DnsProbeSandbox, public ::testing::WithParamInterface<RecursionRow> {};

TEST_P(DnsProbeRecursion, SetsTheRdBitOfTheQuery) {
    const RecursionRow& row = GetParam();
    runSandboxed([&] {
        ReplyServer udp(UDP_EMPTY_REPLY);
        useConfiguration(row.configuration);
        options().recursive = row.recursive;
        EXPECT_EQ(dnsProbeRecursion(options()), row.expected);
        EXPECT_EQ(probeDnsUdp(udp.address(), options()), PROBE_ANSWERED);
        std::vector<LabRequest> requests = udp.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(queryType(requests[0]), 1);
        EXPECT_EQ(recursionDesired(requests[0]), row.expected);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DnsProbeRecursion,
    ::testing::Values(RecursionRow{"Option", true, "", true},
                      RecursionRow{"ValueTrue", false, "agentrix.dns.cachingserver: true\n", true},
                      RecursionRow{"ValueYes", false, "agentrix.dns.cachingserver: yes\n", true},
                      RecursionRow{"ValueOne", false, "agentrix.dns.cachingserver: 1\n", true},
                      RecursionRow{"KeyInOtherCase", false, "Agentrix.DNS.CachingServer: true\n", true},
                      RecursionRow{"UpperCaseValue", false, "agentrix.dns.cachingserver: TRUE\n", false},
                      RecursionRow{"ValueFalse", false, "agentrix.dns.cachingserver: false\n", false},
                      RecursionRow{"KeyAbsent", false, "", false}),
    [](const ::testing::TestParamInfo<RecursionRow>& info) { return info.param.label; });

TEST_F(DnsProbeSandbox, RefusedProbeIsRejected) {
    runSandboxed([&] {
        // Nothing listens: UDP gets a port-unreachable, TCP a reset.
        EXPECT_EQ(probeDnsTcp("127.0.0.9", options()), PROBE_FAILED);
        EXPECT_EQ(probeDnsTcp("not-an-address", options()), PROBE_FAILED);
        EXPECT_EQ(probeDnsUdp("", options()), PROBE_FAILED);
    });
}

}  // namespace
}  // namespace vexo::test
