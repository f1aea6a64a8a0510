// The domain DNS and site checks that need no server: the domain name, the
// SRV search without a resolver, the storing of SRV targets, the site
// checks over a hand-filled DC performance table, DNS symmetry without a
// usable server and the global-catalog check's skips and budget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/dns_server_checks.h"
#include "hostprobe/domain_dns.h"
#include "tests/hostprobe/domain/domain_fixture.h"

namespace vexo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class DomainDns : public DomainCheckTest {
protected:
    static SrvRecordPtr srv(const std::string& target, int port) {
        auto record = std::make_shared<SrvRecord>();
        record->target = target;
        record->port = port;
        return record;
    }

    // A DNS server entry as the network checks leave it.
    static void addServer(const std::string& address, const std::string& name, int state) {
        DnsServerInfo& info = dnsServerTable[address];
        info.address = address;
        info.name = name;
        info.state = state;
    }
};

const std::vector<std::string> LOCAL_COMMENTS = {
    "The Active Directory domain name %s may cause",
    "resolution problems with the operating system domain",
    "name server. We strongly suggest you do not use .local",
    "as the last component in your Active Directory domain name.",
    "If you must, please see the release notes for your operating",
    "system and ensure you have disabled multicast DNS.",
};

TEST_F(DomainDns, DomainNameChecks) {
    struct Row {
        std::string domain;
        TestStatus status;
        std::string firstComment;
        std::size_t comments;
    };
    const Row rows[] = {
        {"example.test", Pass, "", 0},
        {"example", Warning, "example does not look like a domain name.", 2},
        // The single word "local" has no dot: only the first finding.
        {"local", Warning, "local does not look like a domain name.", 2},
        {"corp.local", Warning, "The Active Directory domain name corp.local may cause", 6},
        {"corp.local \t\r\n", Warning, "The Active Directory domain name corp.local \t\r\n may cause", 6},
        // No case folding.
        {"corp.LOCAL", Pass, "", 0},
        {"corp.localnet", Pass, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.domain);
        keptResults.clear();
        options().domain = row.domain;
        checkDomainName();
        ASSERT_EQ(keptResults.size(), 1u);
        const vexo::Test& test = keptResults.back();
        EXPECT_EQ(test.id, "DOMNAME");
        EXPECT_EQ(test.description, "Check that the domain name is reasonable");
        EXPECT_EQ(test.status, row.status);
        ASSERT_EQ(test.comments.size(), row.comments);
        if (row.comments == 2) {
            EXPECT_EQ(test.comments[0], row.firstComment);
            EXPECT_EQ(test.comments[1], "It should contain at least one dot ('.') character.");
        } else if (row.comments == 6) {
            EXPECT_EQ(test.comments[0], row.firstComment);
            EXPECT_THAT(std::vector<std::string>(test.comments.begin() + 1, test.comments.end()),
                        ElementsAreArray(LOCAL_COMMENTS.begin() + 1, LOCAL_COMMENTS.end()));
        }
    }
}

TEST_F(DomainDns, SrvSearchWithoutResolverFindsNothing) {
    indentLevel = 4;
    LogCapture log;
    SrvRecordList records;
    lookupSrv("_ldap._tcp.example.test", records);
    EXPECT_THAT(records, IsEmpty());
    EXPECT_THAT(log.lines(), ElementsAre("        DNS query for: _ldap._tcp.example.test", "        Found SRV records:"));
    EXPECT_EQ(indentLevel, 4);
}

TEST_F(DomainDns, ControllersNotInDnsFailWithTheServerTable) {
    addServer("192.0.2.53", "ns.example.test", DNS_SERVER_OK);
    addServer("192.0.2.54", "", DNS_SERVER_DEAD);
    EXPECT_FALSE(findDomainControllers());
    ASSERT_EQ(keptResults.size(), 1u);
    const vexo::Test& test = keptResults.back();
    EXPECT_EQ(test.id, "ADDC");
    EXPECT_EQ(test.description, "Find domain controllers in DNS");
    EXPECT_EQ(test.status, Failed);
    EXPECT_THAT(test.comments,
                ElementsAre("Cannot find information for domain example.test in DNS.", "Most likely causes are:",
                            " a) The domain name, example.test, that you entered is wrong",
                            " b) /etc/resolv.conf does not point to a DNS server that knows", "    about the domain",
                            "Configured DNS servers are:", " 192.0.2.53 (ns.example.test): OK",
                            " 192.0.2.54 (unknown): dead", "",
                            "If you cannot resolve this issue then get the name of a Domain",
                            "Controller for example.test and rerun hostprobe with the", "-s <server> option."));
    EXPECT_THAT(table(), IsEmpty());
}

TEST_F(DomainDns, SrvTargetsBecomeOneRecordEach) {
    table()["dc1.example.test"].addresses = {"192.0.2.1"};
    SrvRecordList records = {srv("dc2.example.test", 389), srv("dc1.example.test", 389),
                             srv("dc2.example.test", 3268)};
    LogCapture log;
    storeSrvRecords(records, options().domain);
    storeSrvRecords({srv("gc.example.test", 3268)}, "*");
    EXPECT_THAT(log.lines(), ElementsAre("Found SRV records:", "Found SRV records:"));
    ASSERT_EQ(table().size(), 2u);
    EXPECT_EQ(table().at("dc1.example.test").hostName, "dc1.example.test");
    EXPECT_THAT(table().at("dc1.example.test").addresses, ElementsAre("192.0.2.1"));
    EXPECT_EQ(table().at("dc2.example.test").hostName, "dc2.example.test");
    EXPECT_EQ(table().at("dc2.example.test").status, DC_STATUS_NOT_PROBED);
    ASSERT_EQ(dcTableOf("*").size(), 1u);
    EXPECT_EQ(dcTableOf("*").at("gc.example.test").hostName, "gc.example.test");
}

TEST_F(DomainDns, SiteSearchReplacesTheControllersAndMarksTheScanPartial) {
    addDc("dc1.example.test");
    options().siteName = "Branch";
    LogCapture log;
    lookupSiteDcs();
    EXPECT_THAT(table(), IsEmpty());
    EXPECT_TRUE(options().dcListCut);
    EXPECT_THAT(log.lines(), ElementsAre("    DNS query for: _ldap._tcp.Branch._sites.example.test",
                                         "    Found SRV records:", "Found SRV records:"));
}

// The site checks over a performance table of (milliseconds, site) rows;
// our site is the chosen controller's client site.
struct SiteRow {
    std::string name;
    std::vector<std::pair<int, std::string>> table;
    std::string ourSite;
    TestStatus adsite;
    std::vector<std::string> adsiteComments;
    bool gsiteRuns;
    TestStatus gsite;
    std::vector<std::string> gsiteComments;
};

TEST_F(DomainDns, SiteChecks) {
    const SiteRow rows[] = {
        {"our site 50 ms slower passes", {{12, "Hub"}, {62, "Branch"}}, "Branch", Pass, {}, true, Pass, {}},
        {"our site 51 ms slower warns",
         {{12, "Hub"}, {63, "Branch"}},
         "Branch",
         Pass,
         {},
         true,
         Warning,
         {"You are in site Branch but we think you", "should be in Hub."}},
        {"no controller of our site passes", {{12, "Hub"}, {80, "Hub"}}, "Branch", Pass, {}, true, Pass, {}},
        {"fastest in our site passes", {{5, "Branch"}, {6, "Hub"}}, "Branch", Pass, {}, true, Pass, {}},
        {"unknown subnet with a guess",
         {{12, "Hub"}},
         "",
         Failed,
         {"This machine's subnet is not known by AD.", "We guess you should be in the site Hub."},
         false,
         Pass,
         {}},
        {"unknown subnet, no guess",
         {{12, ""}},
         "",
         Failed,
         {"This machine's subnet is not known by AD."},
         false,
         Pass,
         {}},
        {"controllers without sites",
         {{12, ""}, {20, "Branch"}},
         "Branch",
         Pass,
         {},
         true,
         Failed,
         {"Your Domain Controllers do not seem to know", "what site they are in."}},
    };
    for (const SiteRow& row : rows) {
        SCOPED_TRACE(row.name);
        keptResults.clear();
        dcPerformanceTable.clear();
        table().clear();
        int n = 0;
        for (const auto& [ms, site] : row.table) {
            DcRecord& dc = addDc("dc" + std::to_string(n++) + ".example.test");
            dc.dcSite = site;
            dcPerformanceTable.insert({ms, &dc});
        }
        DcRecord& chosen = *dcPerformanceTable.begin()->second;
        chosen.clientSite = row.ourSite;
        options().chosenDc = &chosen;
        LogCapture log;
        checkSite();
        EXPECT_THAT(log.lines(), ElementsAre("    Retrieving site information from " + chosen.hostName));
        ASSERT_EQ(keptResults.size(), row.gsiteRuns ? 2u : 1u);
        EXPECT_EQ(keptResults[0].id, "ADSITE");
        EXPECT_EQ(keptResults[0].description, "Check that this machine's subnet is in a site known by AD");
        EXPECT_EQ(keptResults[0].status, row.adsite);
        EXPECT_THAT(keptResults[0].comments, ElementsAreArray(row.adsiteComments));
        if (row.gsiteRuns) {
            EXPECT_EQ(keptResults[1].id, "GSITE");
            EXPECT_EQ(keptResults[1].description, "See if we think this is the correct site");
            EXPECT_EQ(keptResults[1].status, row.gsite);
            EXPECT_THAT(keptResults[1].comments, ElementsAreArray(row.gsiteComments));
        }
    }
}

TEST_F(DomainDns, SymmetryWithoutServersFails) {
    addDc("dc1.example.test").addresses = {"192.0.2.1"};
    const std::vector<std::string> failure = {"NO DNS can return srv list.",
                                              "Can not resolve at least one DC to IP address."};
    checkDnsSymmetry();
    ASSERT_EQ(keptResults.size(), 1u);
    EXPECT_EQ(keptResults[0].id, "DNSSYM");
    EXPECT_EQ(keptResults[0].description, "Check DNS server symmetry");
    EXPECT_EQ(keptResults[0].status, Failed);
    EXPECT_THAT(keptResults[0].comments, ElementsAreArray(failure));

    // Dead servers are neither asked nor counted.
    keptResults.clear();
    addServer("192.0.2.53", "", DNS_SERVER_DEAD);
    LogCapture log;
    checkDnsSymmetry();
    EXPECT_THAT(log.lines(), IsEmpty());
    ASSERT_EQ(keptResults.size(), 1u);
    EXPECT_EQ(keptResults[0].status, Failed);
    EXPECT_THAT(keptResults[0].comments, ElementsAre(failure[0], failure[1], " 192.0.2.53 (unknown): dead"));
}

TEST_F(DomainDns, GlobalCatalogCheckIsSkippedForANamedServer) {
    options().servername = "dc1.example.test";
    options().forestRoot = "EXAMPLE.TEST";
    LogCapture log;
    checkGlobalCatalogs();
    EXPECT_EQ(log.text(), "");
    ASSERT_EQ(keptResults.size(), 1u);
    EXPECT_EQ(keptResults[0].id, "ADGC");
    EXPECT_EQ(keptResults[0].description, "Check Global Catalog servers");
    EXPECT_EQ(keptResults[0].status, Note);
    EXPECT_THAT(keptResults[0].comments, ElementsAre("Server is specified. GC check is skipped."));
    EXPECT_EQ(options().domainControllers.count("*"), 0u);
}

TEST_F(DomainDns, NoForestRootMeansNoGlobalCatalogSearch) {
    options().siteName = "Branch";
    LogCapture log;
    checkGlobalCatalogs();
    EXPECT_EQ(log.text(), "\n");
    ASSERT_EQ(keptResults.size(), 1u);
    EXPECT_EQ(keptResults[0].id, "ADGC");
    EXPECT_EQ(keptResults[0].status, Warning);
    EXPECT_THAT(keptResults[0].comments,
                ElementsAre("There is no GC in site \"Branch\".", "It is recommended that a GC exist in each site."));
}

TEST_F(DomainDns, GlobalCatalogScanStopsAtTheBudget) {
    options().forestRoot = "EXAMPLE.TEST";
    options().bigdomain = 2;
    for (const char* name : {"gc1.example.test", "gc2.example.test", "gc3.example.test", "gc4.example.test",
                             "gc5.example.test"}) {
        dcTableOf("*")[name].hostName = name;
    }
    LogCapture log;
    checkGlobalCatalogs();
    std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stopped GC scan because domain is big"), 1);
    EXPECT_THAT(lines, ::testing::Contains("Locating global catalogs for EXAMPLE.TEST from DNS."));
    EXPECT_THAT(lines, ::testing::Contains("    DNS query for: _gc._tcp.EXAMPLE.TEST"));
    std::vector<bool> visited;
    for (const auto& [name, gc] : dcTableOf("*")) {
        visited.push_back(gc.isGlobalCatalog);
    }
    EXPECT_THAT(visited, ElementsAre(true, true, false, false, false));
    ASSERT_FALSE(keptResults.empty());
    EXPECT_EQ(keptResults.back().id, "ADGC");
    EXPECT_EQ(keptResults.back().status, Warning);
}

TEST_F(DomainDns, GlobalCatalogBudgetThatCoversTheTableSaysNothing) {
    options().forestRoot = "EXAMPLE.TEST";
    options().bigdomain = 2;
    for (const char* name : {"gc1.example.test", "gc2.example.test"}) {
        dcTableOf("*")[name].hostName = name;
    }
    LogCapture log;
    checkGlobalCatalogs();
    EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains("stopped GC scan because domain is big")));
}

}  // namespace
}  // namespace vexo::test
