// Classification of hand-filled DNS server tables, the choice of the run's
// resolver and the "DNSCHECK" result, without any network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostprobe/dns_server_checks.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "net/dnsutil.h"

namespace vexo::test {
namespace {

using Lines = std::vector<std::string>;

const Lines NO_GOOD = {"No good DNS servers were found.",
                       "You must fix this issue before continuing.",
                       "Check the IP addresses in /etc/resolv.conf",
                       "Alternatively you can use the -s <server> option and",
                       "place all required system names in /etc/hosts,",
                       "but this is not recommended."};
const Lines TABLE = {"", "The following table lists the state of all configured", "DNS servers."};
const Lines DEAD_OR_MARGINAL = {"One or more DNS servers are dead or marginal.",
                                "Check the following IP addresses in /etc/resolv.conf."};
const Lines ONE_SERVER = {"Only one DNS server was found in /etc/resolv.conf.",
                          "At least one backup DNS server is recommended for", "enterprise installations."};
const Lines ONE_GOOD = {"Only one good DNS server was found",
                        "You might be able to continue but it is likely that you", "will have problems.",
                        "Add more good DNS servers into /etc/resolv.conf."};

Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

DnsServerInfo server(const std::string& address, std::vector<int> udp, std::vector<double> times, int tcp = 0,
                     double tcpTime = 0.01, const std::string& name = "") {
    DnsServerInfo info;
    info.address = address;
    info.name = name;
    info.udpResults = std::move(udp);
    info.udpTimes = std::move(times);
    info.tcpResult = tcp;
    info.tcpTime = tcpTime;
    return info;
}

DnsServerInfo fast(const std::string& address, const std::string& name = "") {
    return server(address, {0, 0, 0, 0, 0}, {0.01, 0.02, 0.01, 0.01, 0.03}, 0, 0.02, name);
}

struct HealthRow {
    std::string label;
    std::vector<DnsServerInfo> servers;
    TestStatus status;
    Lines comments;
    bool result;
    std::string resolver;      // "" when none is chosen
    bool tcpClient;
    Lines alternates;
    std::vector<int> states;   // per entry, table order
    std::vector<bool> tcpDead;
};

std::string rowName(const ::testing::TestParamInfo<HealthRow>& info) {
    return info.param.label;
}

class DnsHealthTable : public NetCheckTest, public ::testing::WithParamInterface<HealthRow> {};

TEST_P(DnsHealthTable, ClassifiesChoosesAndReports) {
    const HealthRow& row = GetParam();
    for (const DnsServerInfo& info : row.servers) {
        dnsServerTable[info.address] = info;
    }

    EXPECT_EQ(analyzeDnsHealth(), row.result);

    const vexo::Test* check = result("DNSCHECK");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->description, "Analyze basic health of DNS servers");
    EXPECT_EQ(check->status, row.status);
    EXPECT_THAT(check->comments, ::testing::ElementsAreArray(row.comments));

    if (row.resolver.empty()) {
        EXPECT_EQ(options().dnsUdpClient, nullptr);
        EXPECT_EQ(options().dnsTcpClient, nullptr);
    } else {
        ASSERT_NE(options().dnsUdpClient, nullptr);
        EXPECT_EQ(options().dnsUdpClient->server, row.resolver);
        EXPECT_FALSE(options().dnsUdpClient->useTcp);
        EXPECT_THAT(options().dnsUdpClient->timeouts, ::testing::ElementsAre(10));
        if (row.tcpClient) {
            ASSERT_NE(options().dnsTcpClient, nullptr);
            EXPECT_EQ(options().dnsTcpClient->server, row.resolver);
            EXPECT_TRUE(options().dnsTcpClient->useTcp);
            EXPECT_THAT(options().dnsTcpClient->timeouts, ::testing::ElementsAre(10));
        } else {
            EXPECT_EQ(options().dnsTcpClient, nullptr);
        }
    }
    Lines alternates;
    for (const DnsServerInfo* info : options().goodDnsServers) {
        alternates.push_back(info->address);
        EXPECT_EQ(info, &dnsServerTable.at(info->address)) << "points into the table";
    }
    EXPECT_EQ(alternates, row.alternates);

    std::vector<int> states;
    std::vector<bool> tcpDead;
    for (const auto& [key, info] : dnsServerTable) {
        states.push_back(info.state);
        tcpDead.push_back(info.tcpDead);
    }
    EXPECT_EQ(states, row.states);
    EXPECT_EQ(tcpDead, row.tcpDead);
}

const double AT = 0.1;          // the default threshold
const double ABOVE = 0.100001;  // just above it

INSTANTIATE_TEST_SUITE_P(
    Tables, DnsHealthTable,
    ::testing::Values(
        HealthRow{"EmptyTableFails", {}, Failed, join({NO_GOOD, TABLE}), false, "", false, {}, {}, {}},
        HealthRow{"OneGoodServer",
                  {fast("10.0.0.1")},
                  Warning,
                  join({ONE_SERVER, ONE_GOOD}),
                  true,
                  "10.0.0.1",
                  true,
                  {},
                  {DNS_SERVER_OK},
                  {false}},
        HealthRow{"TimesEqualToThresholdStayGood",
                  {server("10.0.0.1", {0, 0, 0, 0, 0}, {AT, AT, AT, AT, AT}, 0, AT)},
                  Warning,
                  join({ONE_SERVER, ONE_GOOD}),
                  true,
                  "10.0.0.1",
                  true,
                  {},
                  {DNS_SERVER_OK},
                  {false}},
        HealthRow{"UdpTimeAboveThresholdIsMarginal",
                  {server("10.0.0.1", {0, 0, 0, 0, 0}, {0.01, 0.01, ABOVE, 0.01, 0.01})},
                  Warning,
                  join({DEAD_OR_MARGINAL, TABLE, {" 10.0.0.1 (unknown): marginal"}}),
                  true,
                  "10.0.0.1",
                  true,
                  {},
                  {DNS_SERVER_MARGINAL},
                  {false}},
        HealthRow{"TcpTimeAboveThresholdIsMarginal",
                  {server("10.0.0.1", {0, 0, 0, 0, 0}, {0.01, 0.01, 0.01, 0.01, 0.01}, 0, ABOVE)},
                  Warning,
                  join({DEAD_OR_MARGINAL, TABLE, {" 10.0.0.1 (unknown): marginal"}}),
                  true,
                  "10.0.0.1",
                  true,
                  {},
                  {DNS_SERVER_MARGINAL},
                  {false}},
        HealthRow{"OneFailedUdpProbeIsMarginal",
                  {server("10.0.0.1", {0, 0, 1, 0, 0}, {0.01, 0.01, 2.0, 0.01, 0.01})},
                  Warning,
                  join({DEAD_OR_MARGINAL, TABLE, {" 10.0.0.1 (unknown): marginal"}}),
                  true,
                  "10.0.0.1",
                  true,
                  {},
                  {DNS_SERVER_MARGINAL},
                  {false}},
        HealthRow{"TcpFailedIsMarginalWithoutTcpClient",
                  {server("10.0.0.1", {0, 0, 0, 0, 0}, {0.01, 0.01, 0.01, 0.01, 0.01}, 2, 0.001)},
                  Warning,
                  join({DEAD_OR_MARGINAL, TABLE, {" 10.0.0.1 (unknown): TCP dead but UDP OK"}}),
                  true,
                  "10.0.0.1",
                  false,
                  {},
                  {DNS_SERVER_MARGINAL},
                  {true}},
        HealthRow{"NoUdpAnswerIsDead",
                  {server("10.0.0.1", {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, 1, 2.0, "ns.example.test")},
                  Failed,
                  join({NO_GOOD, TABLE, {" 10.0.0.1 (ns.example.test): dead"}}),
                  false,
                  "",
                  false,
                  {},
                  {DNS_SERVER_DEAD},
                  {true}},
        HealthRow{"NoUdpProbeAtAllIsDead",
                  {server("10.0.0.1", {}, {}, 0, 0.01)},
                  Failed,
                  join({NO_GOOD, TABLE, {" 10.0.0.1 (unknown): dead"}}),
                  false,
                  "",
                  false,
                  {},
                  {DNS_SERVER_DEAD},
                  {false}},
        HealthRow{"TableOrderPicksTenBeforeNine",
                  {fast("10.0.0.9", "nine.example.test"), fast("10.0.0.10", "ten.example.test")},
                  Pass,
                  {},
                  true,
                  "10.0.0.10",
                  true,
                  {"10.0.0.9"},
                  {DNS_SERVER_OK, DNS_SERVER_OK},
                  {false, false}},
        HealthRow{"GoodAndMarginalPrefersGood",
                  {fast("10.0.0.2", "good.example.test"),
                   server("10.0.0.1", {0, 0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5, 0.5})},
                  Warning,
                  join({DEAD_OR_MARGINAL, TABLE,
                        {" 10.0.0.1 (unknown): marginal", " 10.0.0.2 (good.example.test): OK"}, ONE_GOOD}),
                  true,
                  "10.0.0.2",
                  true,
                  {},
                  {DNS_SERVER_MARGINAL, DNS_SERVER_OK},
                  {false, false}},
        HealthRow{"MarginalOnlyGivesFurtherMarginalAsAlternates",
                  {server("10.0.0.3", {0, 0, 0, 0, 0}, {0.5, 0.5, 0.5, 0.5, 0.5}, 2, 0.0),
                   server("10.0.0.4", {0, 1, 0, 0, 0}, {0.01, 2.0, 0.01, 0.01, 0.01}),
                   server("10.0.0.5", {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2})},
                  Warning,
                  join({DEAD_OR_MARGINAL, TABLE,
                        {" 10.0.0.3 (unknown): TCP dead but UDP OK", " 10.0.0.4 (unknown): marginal",
                         " 10.0.0.5 (unknown): dead"}}),
                  true,
                  "10.0.0.3",
                  false,
                  {"10.0.0.4"},
                  {DNS_SERVER_MARGINAL, DNS_SERVER_MARGINAL, DNS_SERVER_DEAD},
                  {true, false, false}},
        HealthRow{"ServerListedTwiceHoldsTenResults",
                  {server("10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01})},
                  Warning,
                  join({ONE_SERVER, ONE_GOOD}),
                  true,
                  "10.0.0.1",
                  true,
                  {},
                  {DNS_SERVER_OK},
                  {false}}),
    rowName);

TEST_F(NetCheckTest, ThresholdComesFromTheSettings) {
    dnsServerTable["10.0.0.1"] = server("10.0.0.1", {0, 0, 0, 0, 0}, {0.15, 0.15, 0.15, 0.15, 0.15}, 0, 0.15);
    options().dnsmarg = 0.2;
    EXPECT_TRUE(analyzeDnsHealth());
    EXPECT_EQ(dnsServerTable.at("10.0.0.1").state, DNS_SERVER_OK);
}

TEST_F(NetCheckTest, ClassificationStartsAfreshEachTime) {
    dnsServerTable["10.0.0.1"] = fast("10.0.0.1");
    dnsServerTable["10.0.0.1"].state = DNS_SERVER_DEAD;
    dnsServerTable["10.0.0.1"].tcpDead = true;
    DnsHealth health = classifyDnsServers(dnsServerTable, 0.1);
    EXPECT_EQ(health.good, 1);
    EXPECT_EQ(dnsServerTable["10.0.0.1"].state, DNS_SERVER_OK);
    EXPECT_FALSE(dnsServerTable["10.0.0.1"].tcpDead);
}

TEST_F(NetCheckTest, TableKeysSortByteWise) {
    dnsServerTable["10.0.0.9"] = fast("10.0.0.9");
    dnsServerTable["10.0.0.10"] = fast("10.0.0.10");
    EXPECT_EQ(dnsServerTable.begin()->first, "10.0.0.10");
}

TEST_F(NetCheckTest, NewRecordIsEmpty) {
    DnsServerInfo info;
    EXPECT_TRUE(info.address.empty());
    EXPECT_TRUE(info.name.empty());
    EXPECT_TRUE(info.udpResults.empty());
    EXPECT_TRUE(info.udpTimes.empty());
    EXPECT_EQ(info.tcpResult, 0);
    EXPECT_EQ(info.tcpTime, 0.0);
    EXPECT_EQ(info.state, 0);
    EXPECT_FALSE(info.tcpDead);
}

TEST_F(NetCheckTest, TableCommentsTakeOutsideTextAsArguments) {
    DnsServerInfo ok = fast("10.0.0.1", "%s%n.example.test");
    ok.state = DNS_SERVER_OK;
    DnsServerInfo tcpDead = fast("10.0.0.2");
    tcpDead.state = DNS_SERVER_MARGINAL;
    tcpDead.tcpDead = true;
    DnsServerInfo marginal = fast("10.0.0.3", "m.example.test");
    marginal.state = DNS_SERVER_MARGINAL;
    DnsServerInfo dead = fast("10.0.0.4");
    dead.state = DNS_SERVER_DEAD;
    dead.tcpDead = true;
    for (const DnsServerInfo& info : {ok, tcpDead, marginal, dead}) {
        dnsServerTable[info.address] = info;
    }
    vexo::Test test("X", "table");
    addDnsServerTable(test);
    EXPECT_THAT(test.comments, ::testing::ElementsAre(" 10.0.0.1 (%s%n.example.test): OK",
                                                      " 10.0.0.2 (unknown): TCP dead but UDP OK",
                                                      " 10.0.0.3 (m.example.test): marginal",
                                                      " 10.0.0.4 (unknown): dead"));
}

}  // namespace
}  // namespace vexo::test
