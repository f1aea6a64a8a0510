// The domain DNS checks against servers in a private network: SRV searches
// through dnsmasq, a truncated answer, "ADDC" falling back to the next
// usable server, "DNSSYM" over two servers that agree or not, and the
// global-catalog port scan against a listener and a closed port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/dns_server_checks.h"
#include "hostprobe/domain_dns.h"
#include "net/dnsutil_looker.h"
#include "runtime/unique_fd.h"
#include "tests/hostprobe/domain/domain_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A UDP answer that is the request with QR and TC set: truncated, no records.
const char UDP_TRUNCATED_REPLY[] =
    R"({"transport": "udp", "port": 53, "copy": [{"from": 0, "length": 512, "to": 0}],)"
    R"( "xor": [{"at": 2, "hex": "82"}]})";

// Beyond being the name that is looked up, this serves as a marker: a test searches a dnsmasq's
// own log for it to prove that a server was never asked.
const char SERVICE[] = "_ldap._tcp.example.test";

// Bodies run inside a private network, where the servers they start can hold the DNS port on
// loopback addresses. What a test prepares is shared state outside the servers: dnsServerTable,
// the run's options and the controller table. The checks under test read these, so the state must
// be filled before a check is called.
class DomainDnsSandbox : public DomainCheckTest {
protected:
    void runSandboxed(const std::function<void()>& body) { runInPrivateNetwork(body); }

    // A server entry as the network checks leave a good one.
    static DnsServerInfo& addServer(const std::string& address, int tcpResult = PROBE_ANSWERED) {
        // The entry is created on first use and updated if the address is added again. Callers may
        // keep the reference, or a pointer to it in goodDnsServers, while adding more servers, so
        // the table must not move its entries as it grows.
        DnsServerInfo& info = dnsServerTable[address];
        info.address = address;
        info.state = DNS_SERVER_OK;
        info.tcpResult = tcpResult;
        return info;
    }

    // The run's resolver is this server.
    void useResolver(const std::string& address, bool withTcp) {
        // The last argument chooses the transport: false makes a UDP client, true a TCP one. It is
        // the value that tests read back as useTcp.
        options().dnsUdpClient = std::make_shared<NSLooker>(address, 10, false);
        // Without withTcp the TCP client is left as it is, not cleared, so a client set earlier in
        // the same test would stay in use.
        if (withTcp) {
            options().dnsTcpClient = std::make_shared<NSLooker>(address, 10, true);
        }
    }

    // A dnsmasq that knows the domain with these controllers at these addresses.
    static void serveDomain(Dnsmasq& dns, const std::vector<std::pair<std::string, std::string>>& dcs) {
        dns.localZone("example.test");
        for (const auto& [name, address] : dcs) {
            dns.hostRecord(name, {address}).srvRecord(SERVICE, name, 389);
        }
        dns.start();
    }
};

TEST_F(DomainDnsSandbox, SrvSearchListsTheTargets) {
    runSandboxed([&] {
        Dnsmasq dns;
        serveDomain(dns, {{"dc1.example.test", "192.0.2.1"}, {"dc2.example.test", "192.0.2.2"}});
        useResolver(dns.address(), false);
        LogCapture log;
        SrvRecordList records;
        // The search asks the UDP client first; no TCP client is set here, so both targets have to
        // arrive in one UDP answer.
        lookupSrv(SERVICE, records);
        // An ASSERT inside the body returns from the lambda, not from the test function, so
        // nothing that matters may follow the sandboxed run.
        ASSERT_EQ(records.size(), 2u);
        std::vector<std::string> lines = log.lines();
        // Four lines are the query, the header and one for each of the two targets. The check must
        // stop the body on a shorter log, because begin() + 2 below would otherwise run past the
        // end.
        ASSERT_EQ(lines.size(), 4u) << log.text();
        EXPECT_EQ(lines[0], "    DNS query for: _ldap._tcp.example.test");
        EXPECT_EQ(lines[1], "    Found SRV records:");
        std::vector<std::string> targets(lines.begin() + 2, lines.end());
        // The order of SRV records in an answer is not fixed, so the target lines are sorted
        // before they are compared. The two lines above them do have fixed places.
        std::sort(targets.begin(), targets.end());
        EXPECT_THAT(targets, ElementsAre("        dc1.example.test:389", "        dc2.example.test:389"));
    });
}

TEST_F(DomainDnsSandbox, TruncatedAnswerIsAskedAgainOverTcp) {
    runSandboxed([&] {
        // In a query whose first flag byte is 01 (recursion desired), the xor with 82 gives 83: QR
        // (80), RD (01) and TC (02). The ID and question are echoed unchanged, so the reply still
        // matches its query.
        ReplyServer udp(UDP_TRUNCATED_REPLY);
        // Without a TCP client the search ends with nothing.
        useResolver(udp.address(), false);
        {
            // The block ends this capture before the second search, so that each expected list
            // holds the lines of one search.
            LogCapture log;
            SrvRecordList records;
            lookupSrv(SERVICE, records);
            EXPECT_THAT(records, IsEmpty());
            // The "Found SRV records:" header is logged even when the search gave up, so its
            // presence alone does not mean that anything was found.
            EXPECT_THAT(log.lines(), ElementsAre("    DNS query for: _ldap._tcp.example.test",
                                                 "    UDP trunc during SRV lookup: no tcp", "    Found SRV records:"));
        }
        // With one, the same search goes to it.
        Dnsmasq dns;
        // The UDP client still points at the truncating server, which never sends records. The one
        // record found below can therefore only have come from this dnsmasq over TCP.
        serveDomain(dns, {{"dc1.example.test", "192.0.2.1"}});
        options().dnsTcpClient = std::make_shared<NSLooker>(dns.address(), 10, true);
        LogCapture log;
        SrvRecordList records;
        lookupSrv(SERVICE, records);
        ASSERT_EQ(records.size(), 1u);
        // No truncation line is expected here: the message belongs to the case without a TCP
        // client, and a successful retry leaves the same log as a plain search.
        EXPECT_THAT(log.lines(), ElementsAre("    DNS query for: _ldap._tcp.example.test", "    Found SRV records:",
                                             "        dc1.example.test:389"));
    });
}

TEST_F(DomainDnsSandbox, FailedSearchIsLoggedAndFindsNothing) {
    runSandboxed([&] {
        ReplyServer silent("dns-silent");
        options().dnsUdpClient = std::make_shared<NSLooker>(silent.address(), 1, false);
        LogCapture log;
        SrvRecordList records;
        // lookupSrv must not let the timeout escape as an exception. It logs the reason, leaves
        // the list empty and still prints the header, so a caller has to look at the list to learn
        // that the search failed.
        lookupSrv(SERVICE, records);
        EXPECT_THAT(records, IsEmpty());
        EXPECT_THAT(log.lines(), ElementsAre("    DNS query for: _ldap._tcp.example.test",
                                             "    Exception during SRV lookup timeout during DNS lookup",
                                             "    Found SRV records:"));
    });
}

TEST_F(DomainDnsSandbox, ControllersFoundThroughTheNextUsableServer) {
    runSandboxed([&] {
        // This server answers for the zone but has no SRV records. The first search therefore ends
        // with an empty list, not with a timeout, and that is enough to make the check turn to
        // goodDnsServers.
        Dnsmasq empty;
        empty.localZone("example.test").start();
        Dnsmasq second;
        serveDomain(second, {{"dc1.example.test", "192.0.2.1"}});
        Dnsmasq third;
        serveDomain(third, {{"dc9.example.test", "192.0.2.9"}});
        // Both clients are set on purpose: the fallback has to replace the UDP client and also
        // drop the TCP client, which would otherwise still point at the empty server.
        useResolver(empty.address(), true);
        DnsServerInfo& secondInfo = addServer(second.address(), PROBE_TIMEOUT);
        DnsServerInfo& thirdInfo = addServer(third.address());
        // The order of this list is the order in which the servers are tried. It holds pointers to
        // the entries in dnsServerTable, not copies.
        options().goodDnsServers = {&secondInfo, &thirdInfo};

        LogCapture log;
        EXPECT_TRUE(findDomainControllers());
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].id, "ADDC");
        EXPECT_EQ(keptResults[0].status, Pass);
        // The second server serves the rest of the run, over UDP only since
        // its TCP probe failed; the third is not asked.
        ASSERT_NE(options().dnsUdpClient, nullptr);
        EXPECT_EQ(options().dnsUdpClient->server, second.address());
        EXPECT_FALSE(options().dnsUdpClient->useTcp);
        EXPECT_EQ(options().dnsTcpClient, nullptr);
        // Only dc1 may be listed. dc9 is known to the third server alone, so its presence would
        // show that the walk went on after a server had already delivered.
        ASSERT_EQ(table().size(), 1u);
        EXPECT_EQ(table().begin()->second.hostName, "dc1.example.test");
        EXPECT_THAT(third.log(), Not(HasSubstr(SERVICE)));
        std::vector<std::string> lines = log.lines();
        // One query goes to the empty server and one to the second; asking the third as well would
        // make the count 3.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "    DNS query for: _ldap._tcp.example.test"), 2);
        // This last header has no indent, unlike the header with four leading spaces that
        // lookupSrv writes for its own search.
        EXPECT_EQ(lines.back(), "Found SRV records:");
    });
}

TEST_F(DomainDnsSandbox, FallbackKeepsTheTcpClientOfAServerThatAnswersTcp) {
    runSandboxed([&] {
        Dnsmasq empty;
        empty.localZone("example.test").start();
        Dnsmasq second;
        serveDomain(second, {{"dc1.example.test", "192.0.2.1"}});
        // The run starts without a TCP client, so the one checked at the end must have been
        // created by the fallback itself.
        useResolver(empty.address(), false);
        // The default PROBE_ANSWERED is what lets the fallback keep a TCP client; with
        // PROBE_TIMEOUT, as in the test above, it ends with none.
        DnsServerInfo& secondInfo = addServer(second.address());
        options().goodDnsServers = {&secondInfo};
        EXPECT_TRUE(findDomainControllers());
        ASSERT_NE(options().dnsTcpClient, nullptr);
        EXPECT_EQ(options().dnsTcpClient->server, second.address());
        EXPECT_TRUE(options().dnsTcpClient->useTcp);
    });
}

TEST_F(DomainDnsSandbox, OneControllerWarnsOnlyForPerformance) {
    runSandboxed([&] {
        Dnsmasq dns;
        serveDomain(dns, {{"dc1.example.test", "192.0.2.1"}});
        useResolver(dns.address(), false);
        EXPECT_TRUE(findDomainControllers());
        EXPECT_EQ(keptResults.back().status, Pass);

        // Clearing the results makes back() belong to the second run. The controller table is not
        // cleared: dc1 is found again and must still count as one controller, or the warning would
        // not appear.
        keptResults.clear();
        options().performance = true;
        EXPECT_TRUE(findDomainControllers());
        EXPECT_EQ(keptResults.back().status, Warning);
        EXPECT_THAT(keptResults.back().comments,
                    ElementsAre("Only one DC was found in DNS for domain example.test.",
                                "More than one DC per domain is recommended for performance."));
    });
}

TEST_F(DomainDnsSandbox, SymmetricServersPass) {
    runSandboxed([&] {
        Dnsmasq a;
        serveDomain(a, {{"dc1.example.test", "192.0.2.1"}, {"dc2.example.test", "192.0.2.2"}});
        Dnsmasq b;
        serveDomain(b, {{"dc1.example.test", "192.0.2.1"}, {"dc2.example.test", "192.0.2.2"}});
        // No resolver is set in the symmetry tests. checkDnsSymmetry takes the servers to compare
        // from dnsServerTable and the controllers to look up from the controller table.
        addServer(a.address());
        addServer(b.address(), PROBE_FAILED);  // asked over UDP
        addDc("dc1.example.test").addresses = {"192.0.2.1"};
        addDc("dc2.example.test").addresses = {"192.0.2.2"};
        addDc("dc3.example.test");  // no addresses: not compared
        LogCapture log;
        checkDnsSymmetry();
        ASSERT_EQ(keptResults.size(), 1u);
        EXPECT_EQ(keptResults[0].id, "DNSSYM");
        EXPECT_EQ(keptResults[0].status, Pass) << ::testing::PrintToString(keptResults[0].comments);
        EXPECT_THAT(keptResults[0].comments, IsEmpty());
        EXPECT_THAT(log.lines(), Contains("        symmetry test on " + a.address()));
        // The two entries are the SRV records for dc1 and dc2. dc3 is in the controller table but
        // in neither server's SRV list.
        EXPECT_THAT(log.lines(), Contains("        get srv list for domain ok 2 entries"));
        // dc3 could reach the server's log only through an address lookup, so its absence proves
        // that a controller without addresses is skipped before any query is sent.
        EXPECT_THAT(b.log(), Not(HasSubstr("dc3.example.test")));
        // indentLevel is shared by everything that logs. The check indents its lines by eight
        // spaces and must restore the level, or the output of later checks would be shifted.
        EXPECT_EQ(indentLevel, 0);
    });
}

TEST_F(DomainDnsSandbox, DifferentListSizesStopTheWalk) {
    runSandboxed([&] {
        // Addresses in byte order: the three-record server is asked first.
        Dnsmasq a("127.0.9.1");
        serveDomain(a, {{"dc1.example.test", "192.0.2.1"}, {"dc2.example.test", "192.0.2.2"},
                        {"dc3.example.test", "192.0.2.3"}});
        Dnsmasq b("127.0.9.2");
        serveDomain(b, {{"dc1.example.test", "192.0.2.1"}, {"dc2.example.test", "192.0.2.2"}});
        Dnsmasq c("127.0.9.3");
        serveDomain(c, {{"dc1.example.test", "192.0.2.1"}});
        addServer(a.address());
        addServer(b.address());
        addServer(c.address());
        addDc("dc1.example.test").addresses = {"192.0.2.1"};
        LogCapture log;
        // The first server lists three targets and the second two. The comparison fails at 3
        // against 2, and the third server, with its single record, is not reached.
        checkDnsSymmetry();
        EXPECT_THAT(log.lines(), Contains("        list size mismatch!"));
        EXPECT_THAT(c.log(), Not(HasSubstr(SERVICE)));
        const vexo::Test& test = keptResults.back();
        EXPECT_EQ(test.status, Failed);
        // All three servers are listed, including the one that was not asked. "OK" reflects the
        // state that addServer stored, not the outcome of this comparison.
        EXPECT_THAT(test.comments, ElementsAre("Not all the configured DNS servers are serving the same names.",
                                               "I.e. they are not duplicates of each other.",
                                               " 127.0.9.1 (unknown): OK", " 127.0.9.2 (unknown): OK",
                                               " 127.0.9.3 (unknown): OK"));
    });
}

TEST_F(DomainDnsSandbox, AddressMissingFromAServersAnswerIsAMismatch) {
    runSandboxed([&] {
        Dnsmasq a("127.0.9.1");
        serveDomain(a, {{"dc1.example.test", "192.0.2.1"}});
        Dnsmasq b("127.0.9.2");
        b.localZone("example.test")
            .hostRecord("dc1.example.test", {"192.0.2.8"})
            .srvRecord(SERVICE, "dc1.example.test", 389)
            .start();
        addServer(a.address());
        addServer(b.address());
        addDc("dc1.example.test").addresses = {"192.0.2.1"};
        LogCapture log;
        checkDnsSymmetry();
        // The lines are collected instead of merely searched for, to show that there is exactly
        // one mismatch: the first server agrees with the controller record and must not be
        // reported.
        std::vector<std::string> mismatches;
        for (const std::string& line : log.lines()) {
            if (line.find("Mismatch: ") != std::string::npos) {
                mismatches.push_back(line);
            }
        }
        ASSERT_EQ(mismatches.size(), 1u) << log.text();
        EXPECT_EQ(mismatches[0], "        Mismatch: 192.0.2.1 for DC dc1.example.test is not in the set (192.0.2.8)");
        EXPECT_EQ(keptResults.back().status, Failed);
        EXPECT_THAT(keptResults.back().comments, Contains("I.e. they are not duplicates of each other."));
    });
}

TEST_F(DomainDnsSandbox, ServersThatKnowLessMakeWarnings) {
    runSandboxed([&] {
        Dnsmasq a("127.0.9.1");
        serveDomain(a, {{"dc1.example.test", "192.0.2.1"}});
        // Knows neither the SRV records nor the controller.
        Dnsmasq b("127.0.9.2");
        // The zone is local but empty, so this server fails in two separate ways, with no SRV list
        // and no address for dc1. Each way adds its own comment to the result.
        b.localZone("example.test").start();
        addServer(a.address());
        addServer(b.address());
        addDc("dc1.example.test").addresses = {"192.0.2.1"};
        LogCapture log;
        checkDnsSymmetry();
        // Contains compares whole lines, so this also fixes that nothing follows "failed: " when
        // the server simply has no such name.
        EXPECT_THAT(log.lines(), Contains("        Lookup for DC dc1.example.test failed: "));
        const vexo::Test& test = keptResults.back();
        // A server that knows less gives a Warning, while one that gives a different answer gives
        // Failed. The sizes 1 and 0 must therefore not be treated as a list size mismatch.
        EXPECT_EQ(test.status, Warning);
        EXPECT_THAT(test.comments, ElementsAre("Some DNS servers can not get srv list from domain.",
                                               "Some DNS servers not able to look up DC."));
    });
}

// Two servers' SRV answers for the domain, compared as sets of target and
// port: the order of the records does not matter, a different target or
// port does, and an empty answer is only a warning.
struct SrvPair {
    // It becomes the last part of the test's name, so it must be unique within the table and made
    // of letters and digits only.
    const char* name;
    std::vector<std::pair<std::string, int>> first;
    std::vector<std::pair<std::string, int>> second;
    TestStatus status;
    // Given without the eight leading spaces, which the test adds. It is dereferenced to see
    // whether it is empty, so it must not be null.
    const char* logLine;  // expected in the log, or empty
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SrvPair. Failures then show the row's name in place of its raw bytes.
void PrintTo(const SrvPair& row, std::ostream* out) { *out << row.name; }

class DnsSymmetryTable : public DomainDnsSandbox, public ::testing::WithParamInterface<SrvPair> {};

TEST_P(DnsSymmetryTable, ComparesTheSrvTargets) {
    const SrvPair& row = GetParam();
    runSandboxed([&] {
        // Both servers know all three hosts with the same addresses, whatever the row says.
        // Address lookups therefore agree, and the SRV records alone decide the result.
        auto serve = [](Dnsmasq& dns, const std::vector<std::pair<std::string, int>>& srv) {
            dns.localZone("example.test")
                .hostRecord("dc1.example.test", {"192.0.2.1"})
                .hostRecord("dc2.example.test", {"192.0.2.2"})
                .hostRecord("dc3.example.test", {"192.0.2.3"});
            for (const auto& [target, port] : srv) {
                dns.srvRecord(SERVICE, target, port);
            }
            dns.start();
        };
        // Addresses in byte order: the first server is asked first.
        Dnsmasq a("127.0.9.1");
        serve(a, row.first);
        Dnsmasq b("127.0.9.2");
        serve(b, row.second);
        addServer(a.address());
        addServer(b.address());
        // One controller with an address that both servers confirm is enough; it keeps the address
        // comparison from adding a warning or failure of its own.
        addDc("dc1.example.test").addresses = {"192.0.2.1"};
        LogCapture log;
        checkDnsSymmetry();
        const vexo::Test& test = keptResults.back();
        EXPECT_EQ(test.status, row.status) << log.text();
        if (row.status == Failed) {
            EXPECT_THAT(test.comments, Contains("Not all the configured DNS servers are serving the same names."));
        }
        // Rows without a log line are judged by their status alone.
        if (*row.logLine != '\0') {
            EXPECT_THAT(log.lines(), Contains(std::string("        ") + row.logLine));
        }
    });
}

// Rows that expect Failed have lists of equal length, so they get past the size check and test the
// set comparison. In SameTargetsOtherPort both lists hold two entries and share
// dc1.example.test:389, which leaves dc2.example.test:389 on one side and dc2.example.test:3389 on
// the other. The rows with an empty list run in both directions, because the empty answer may come
// before or after the one it is compared with.
INSTANTIATE_TEST_SUITE_P(
    DomainDnsSandbox, DnsSymmetryTable,
    ::testing::Values(
        SrvPair{"SameSetInAnotherOrder",
                {{"dc1.example.test", 389}, {"dc2.example.test", 389}},
                {{"dc2.example.test", 389}, {"dc1.example.test", 389}}, Pass, ""},
        SrvPair{"SameSizeOtherTarget", {{"dc1.example.test", 389}}, {{"dc2.example.test", 389}}, Failed,
                "SRV targets differ: only in the previous answer dc1.example.test:389; only in this answer "
                "dc2.example.test:389"},
        SrvPair{"SameTargetsOtherPort",
                {{"dc1.example.test", 389}, {"dc2.example.test", 389}},
                {{"dc1.example.test", 389}, {"dc2.example.test", 3389}}, Failed,
                "SRV targets differ: only in the previous answer dc2.example.test:389; only in this answer "
                "dc2.example.test:3389"},
        SrvPair{"SecondServerEmpty", {{"dc1.example.test", 389}}, {}, Warning, ""},
        SrvPair{"FirstServerEmpty", {}, {{"dc3.example.test", 389}}, Warning, ""}),
    [](const ::testing::TestParamInfo<SrvPair>& info) { return std::string(info.param.name); });

// Makes a TCP socket listen on a port of an address.
void listenOn(const UniqueFd& fd, const std::string& address, int port) {
    // SO_REUSEADDR lets the bind succeed even if connections from an earlier use of the port are
    // still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at = socketAddress(address, port);
    // listen is tried only if bind succeeded. Nothing ever accepts: the kernel completes the
    // handshake for queued connections, which is all a port probe that merely connects needs. A
    // failure is recorded but does not stop the caller.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 4) != 0) {
        ADD_FAILURE() << "cannot listen on " << address;
    }
}

TEST_F(DomainDnsSandbox, GlobalCatalogPortScan) {
    runSandboxed([&] {
        Dnsmasq dns;
        dns.localZone("example.test")
            .srvRecord("_gc._tcp.Branch._sites.EXAMPLE.TEST", "gc1.example.test", 3268)
            .srvRecord("_gc._tcp.Branch._sites.EXAMPLE.TEST", "gc2.example.test", 3268)
            .start();
        useResolver(dns.address(), false);
        // The descriptor is owned here, not by listenOn, and must stay open until the scan is
        // over. Closing it earlier would make the first port refuse as well.
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
        listenOn(listener, "127.0.8.1", 3268);
        // Known addresses: the scan needs no address lookup.
        dcTableOf("*")["gc1.example.test"].addresses = {"127.0.8.1"};
        dcTableOf("*")["gc2.example.test"].addresses = {"127.0.8.2"};
        options().forestRoot = "EXAMPLE.TEST";
        // With siteonly set, the site name becomes part of the query: "Branch" and "EXAMPLE.TEST"
        // give _gc._tcp.Branch._sites.EXAMPLE.TEST, the one SRV name this dnsmasq serves. The zone
        // is declared in lower case, which is fine because DNS names are compared without regard
        // to case.
        options().siteonly = true;
        options().siteName = "Branch";

        LogCapture log;
        checkGlobalCatalogs();
        std::vector<std::string> lines = log.lines();
        EXPECT_THAT(lines, Contains("    DNS query for: _gc._tcp.Branch._sites.EXAMPLE.TEST"));
        EXPECT_THAT(lines, Contains("    Probe GC: gc1.example.test"));
        EXPECT_THAT(lines, Contains("    Probe this GC with its IP address: 127.0.8.2"));

        // These point into keptResults, so no check that adds results may run while they are in
        // use.
        std::vector<const vexo::Test*> ports;
        for (const vexo::Test& test : keptResults) {
            if (test.id == "GCPORT") {
                ports.push_back(&test);
            }
        }
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0]->description, "Port scan of GC gc1.example.test 127.0.8.1");
        EXPECT_EQ(ports[0]->status, Pass);
        EXPECT_EQ(ports[1]->description, "Port scan of GC gc2.example.test 127.0.8.2");
        // The refused port costs this controller a Warning, not a failure, and the comment names
        // the port together with the reason.
        EXPECT_EQ(ports[1]->status, Warning);
        EXPECT_THAT(ports[1]->comments, ElementsAre("One or more ports failed to respond correctly. Either:",
                                                    "  a) the GC with this IP address is offline",
                                                    "  b) a firewall is preventing access to a port",
                                                    "The following is a list of failed ports:",
                                                    "   gc(3268)/tcp - refused"));
        // The summary is added after the port scans and passes although one of the two controllers
        // could not be reached.
        EXPECT_EQ(keptResults.back().id, "ADGC");
        EXPECT_EQ(keptResults.back().status, Pass);
        for (const auto& [name, gc] : dcTableOf("*")) {
            EXPECT_TRUE(gc.isGlobalCatalog) << name;
            // Even gc1, whose port scan passed, ends with this status: a Pass for "GCPORT" does
            // not mark the record as working.
            EXPECT_EQ(gc.status, DC_STATUS_FAILED) << name;
        }
    });
}

}  // namespace
}  // namespace vexo::test
