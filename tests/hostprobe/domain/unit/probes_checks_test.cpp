// The controller checks over hand-filled controller tables: the recording of
// one port result, "DCUP" with its performance table, "SITEUP", the
// controller walk when nothing resolves, and the root DSE level texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dc_records.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/script_runner.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"

namespace vexo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProbesTest : public NetCheckTest {
protected:
    void SetUp() override {
        NetCheckTest::SetUp();
        options().domain = "vexolab.test";
        options().domainControllers["vexolab.test"] = std::make_unique<DcTable>();
        dcPerformanceTable.clear();
    }
    void TearDown() override {
        dcPerformanceTable.clear();
        NetCheckTest::TearDown();
    }

    DcTable& table() { return *options().domainControllers["vexolab.test"]; }

    // A controller of `domain` whose first LDAP probe on each address took
    // these seconds.
    DcRecord& addDc(const std::string& name, const std::vector<double>& udpSeconds, int status,
                    const std::string& site = "Default-First-Site-Name",
                    const std::string& domain = "vexolab.test") {
        DcRecord& dc = table()[name];
        dc.hostName = name;
        dc.domainName = domain;
        dc.status = status;
        dc.dcSite = site;
        int n = 0;
        for (double seconds : udpSeconds) {
            std::string address = "10.0.0." + std::to_string(++n);
            dc.addresses.push_back(address);
            dc.portResults[address] = {PortResult{"ldap(389)/udp", 0, seconds},
                                       PortResult{"ldap(389)/tcp", 0, 9.0}};
        }
        return dc;
    }

    std::vector<std::string> performanceNames() const {
        std::vector<std::string> names;
        for (const auto& [ms, dc] : dcPerformanceTable) {
            names.push_back(std::to_string(ms) + " " + dc->hostName);
        }
        return names;
    }
};

TEST_F(ProbesTest, PortResultWordsFlagsAndRecords) {
    struct Case {
        int code;
        const char* word;
        bool failed;
    };
    for (const Case& c : {Case{PROBE_ANSWERED, "OK", false}, Case{PROBE_TIMEOUT, "timeout", true},
                          Case{PROBE_FAILED, "refused", true}}) {
        std::list<PortResult> results{PortResult{"first", 0, 0.0}};
        bool failed = false;
        LogCapture log;
        // The result completes a line begun elsewhere: no blanks of its own.
        indentLevel = 8;
        printPortResult(results, c.code, "kerb(88)/udp", "10.77.0.10", failed, nowSeconds() - 1.25);
        indentLevel = 0;
        EXPECT_EQ(failed, c.failed) << c.word;
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results.back().name, "kerb(88)/udp");
        EXPECT_EQ(results.back().result, c.code);
        EXPECT_GE(results.back().elapsed, 1.25);
        EXPECT_LT(results.back().elapsed, 60.0);
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        const std::string prefix = std::string(" ") + c.word + " for IP 10.77.0.10, response time = ";
        EXPECT_TRUE(hasFourDecimals(log.lines()[0], prefix)) << log.text();
        EXPECT_EQ(log.lines()[0].substr(prefix.size(), 2), "1.") << log.text();
    }
}

TEST_F(ProbesTest, PortResultNeverClearsAnEarlierFailure) {
    std::list<PortResult> results;
    bool failed = true;
    LogCapture log;
    printPortResult(results, PROBE_ANSWERED, "ldap(389)/tcp", "10.0.0.1", failed, nowSeconds());
    EXPECT_TRUE(failed);
}

TEST_F(ProbesTest, PortResultPrecisionStaysOnTheLogStream) {
    std::list<PortResult> results;
    bool failed = false;
    LogCapture log;
    std::clog << std::setprecision(6);
    printPortResult(results, PROBE_ANSWERED, "ldap(389)/tcp", "10.0.0.1", failed, nowSeconds());
    std::clog << 2.5 << '\n';
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1], "2.5000");
}

TEST_F(ProbesTest, PerformanceTableOrdersByWholeMillisecondsThenInsertion) {
    // 4.9 ms and 4.2 ms truncate to the same 4 ms: key order decides.
    addDc("c.vexolab.test", {0.0049}, DC_STATUS_WORKING, "SiteC");
    addDc("a.vexolab.test", {0.0042}, DC_STATUS_WORKING, "SiteA");
    // The faster of its two addresses counts.
    addDc("b.vexolab.test", {0.250, 0.0031}, DC_STATUS_WORKING, "SiteB");
    // Never answered: the largest int.
    addDc("d.vexolab.test", {}, DC_STATUS_FAILED, "");
    // Another domain's controller stays out; case of the name does not matter.
    addDc("e.other.test", {0.001}, DC_STATUS_WORKING, "SiteE", "other.test");
    addDc("f.vexolab.test", {0.020}, DC_STATUS_WORKING, "SiteF", "VEXOLAB.Test");
    LogCapture log;
    EXPECT_TRUE(checkOperationalDcs());
    EXPECT_THAT(performanceNames(), ElementsAre("3 b.vexolab.test", "4 a.vexolab.test", "4 c.vexolab.test",
                                                "20 f.vexolab.test",
                                                std::to_string(INT_MAX) + " d.vexolab.test"));
    EXPECT_THAT(log.lines(), ElementsAre("DC performance table", "b.vexolab.test udp response 3ms site=SiteB",
                                         "a.vexolab.test udp response 4ms site=SiteA",
                                         "c.vexolab.test udp response 4ms site=SiteC",
                                         "f.vexolab.test udp response 20ms site=SiteF",
                                         "d.vexolab.test udp response " + std::to_string(INT_MAX) + "ms site="));
    EXPECT_EQ(options().chosenDc, &table()["b.vexolab.test"]);
    EXPECT_EQ(result("DCUP")->description, "Check for operational DCs in vexolab.test");
    EXPECT_EQ(result("DCUP")->status, Pass);
}

TEST_F(ProbesTest, FastestEntryIsChosenEvenWhenItIsNotWorking) {
    addDc("a.vexolab.test", {0.001}, DC_STATUS_FAILED);
    addDc("b.vexolab.test", {0.090}, DC_STATUS_WORKING);
    LogCapture log;
    EXPECT_TRUE(checkOperationalDcs());
    EXPECT_EQ(options().chosenDc, &table()["a.vexolab.test"]);
}

TEST_F(ProbesTest, OnlyAnsweringControllerIsChosenWhateverItsTime) {
    addDc("slow.vexolab.test", {7.5}, DC_STATUS_WORKING);
    LogCapture log;
    EXPECT_TRUE(checkOperationalDcs());
    EXPECT_EQ(options().chosenDc, &table()["slow.vexolab.test"]);
    EXPECT_THAT(log.lines(), ElementsAre("DC performance table", "slow.vexolab.test udp response 7500ms "
                                                                 "site=Default-First-Site-Name"));
}

TEST_F(ProbesTest, NoWorkingControllerFailsWithTheHintOnlyForAPartialScan) {
    for (bool partial : {false, true}) {
        table().clear();
        addDc("a.vexolab.test", {0.002}, DC_STATUS_FAILED);
        options().dcListCut = partial;
        options().chosenDc = nullptr;
        LogCapture log;
        EXPECT_FALSE(checkOperationalDcs());
        const vexo::Test* dcup = result("DCUP");
        ASSERT_NE(dcup, nullptr);
        EXPECT_EQ(dcup->status, Failed);
        std::vector<std::string> expected{"No working domain controllers were found."};
        if (partial) {
            expected.push_back("Not all DCs were tested so it is possible that there might");
            expected.push_back("be some working DCs. You can force a full scan with --alldc.");
        }
        EXPECT_EQ(dcup->comments, expected);
        EXPECT_EQ(options().chosenDc, nullptr);
    }
}

TEST_F(ProbesTest, EmptyTableFailsDcup) {
    LogCapture log;
    EXPECT_FALSE(checkOperationalDcs());
    EXPECT_THAT(log.lines(), ElementsAre("DC performance table"));
    EXPECT_EQ(result("DCUP")->status, Failed);
}

TEST_F(ProbesTest, EachDcupRunListsOnlyItsOwnDomain) {
    addDc("a.vexolab.test", {0.002}, DC_STATUS_WORKING);
    LogCapture log;
    EXPECT_TRUE(checkOperationalDcs());
    options().domain = "other.test";
    options().domainControllers["other.test"] = std::make_unique<DcTable>();
    DcRecord& other = (*options().domainControllers["other.test"])["x.other.test"];
    other.hostName = "x.other.test";
    other.domainName = "other.test";
    other.status = DC_STATUS_WORKING;
    other.portResults["10.1.1.1"] = {PortResult{"ldap(389)/udp", 0, 0.005}};
    EXPECT_TRUE(checkOperationalDcs());
    EXPECT_THAT(performanceNames(), ElementsAre("5 x.other.test"));
    EXPECT_EQ(options().chosenDc, &other);
}

TEST_F(ProbesTest, SiteTestOnlyWithASiteAndOnlyForWorkingControllersThere) {
    addDc("a.vexolab.test", {0.002}, DC_STATUS_WORKING, "Branch");
    addDc("b.vexolab.test", {0.002}, DC_STATUS_FAILED, "Main");
    LogCapture log;
    checkSiteDcs();
    EXPECT_EQ(result("SITEUP"), nullptr);

    options().siteName = "Branch";
    checkSiteDcs();
    ASSERT_NE(result("SITEUP"), nullptr);
    EXPECT_EQ(result("SITEUP")->description, "Check DCs for vexolab.test in our site");
    EXPECT_EQ(result("SITEUP")->status, Pass);

    // Not working in its site, and a site name that differs only in case.
    for (const char* site : {"Main", "branch"}) {
        keptResults.clear();
        options().siteName = site;
        checkSiteDcs();
        ASSERT_NE(result("SITEUP"), nullptr);
        EXPECT_EQ(result("SITEUP")->status, Failed) << site;
        EXPECT_THAT(result("SITEUP")->comments, ElementsAre("No working domain controllers were found in this site."));
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(ProbesTest, WalkWithNothingResolvableFailsAddcAndCountsEveryVisitedRecord) {
    for (const char* name : {"a.vexolab.test", "b.vexolab.test", "c.vexolab.test"}) {
        table()[name].hostName = name;
    }
    // Already probed: visited and counted, not worked on.
    table()["a.vexolab.test"].status = DC_STATUS_FAILED;
    LogCapture log;
    checkDomainControllers(2);
    std::vector<std::string> ids;
    for (const vexo::Test& test : keptResults) {
        ids.push_back(test.id + " " + test.description + " " + statusWord(test.status));
    }
    EXPECT_THAT(ids, ElementsAre("VIROV DNS lookup of DC b.vexolab.test Warning",
                                 "ADDC Check Domain Controllers Failed"));
    EXPECT_THAT(keptResults[0].comments, ElementsAre("Cannot resolve the IP address for b.vexolab.test."));
    EXPECT_THAT(keptResults[1].comments, ElementsAre("None of the DCs can be resolved."));
    EXPECT_EQ(table()["b.vexolab.test"].status, DC_STATUS_FAILED);
    EXPECT_EQ(table()["c.vexolab.test"].status, DC_STATUS_NOT_PROBED);
    EXPECT_THAT(log.lines(), ElementsAre("dns lookup failed"));
}

TEST_F(ProbesTest, WalkTakesTheHostSiteFromTheFirstControllerThatKnowsOne) {
    struct Case {
        const char* clientSite;
        const char* line;
    };
    // The site is taken whether or not the controller resolved.
    for (const Case& c : {Case{"Branch", "a.vexolab.test says we are in a site Branch"},
                          Case{"", "a.vexolab.test says we aren't in a site "}}) {
        table().clear();
        keptResults.clear();
        options().siteName.clear();
        DcRecord& dc = table()["a.vexolab.test"];
        dc.hostName = "a.vexolab.test";
        dc.dcSite = "Main";
        dc.clientSite = c.clientSite;
        {
            LogCapture log;
            checkDomainControllers(10);
            EXPECT_EQ(options().siteName, c.clientSite);
            EXPECT_THAT(log.lines(), ElementsAre("dns lookup failed", c.line));
        }
        // A site already known stays, and nothing is said.
        dc.status = DC_STATUS_NOT_PROBED;
        options().siteName = "Known";
        LogCapture log;
        checkDomainControllers(10);
        EXPECT_EQ(options().siteName, "Known");
        EXPECT_THAT(log.lines(), ElementsAre("dns lookup failed"));
    }
}

TEST_F(ProbesTest, ControllerWithAddressesIsNotLookedUpAgain) {
    DcRecord dc;
    dc.hostName = "a.vexolab.test";
    dc.addresses = {"10.0.0.1"};
    LogCapture log;
    lookupDcAddresses(dc);
    EXPECT_THAT(keptResults, IsEmpty());
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(dc.status, DC_STATUS_NOT_PROBED);
}

TEST_F(ProbesTest, RootDseLevelTexts) {
    ADObject entry;
    entry["domainFunctionality"] = "0";
    entry["forestFunctionality"] = "2";
    entry["domainControllerFunctionality"] = "7";
    entry["emptyLevel"] = ADValues{};
    EXPECT_EQ(rootDseLevelText(entry, "domainFunctionality"), "0 = (DS_BEHAVIOR_WIN2000)");
    EXPECT_EQ(rootDseLevelText(entry, "forestFunctionality"), "2 = (DS_BEHAVIOR_WIN2003)");
    EXPECT_EQ(rootDseLevelText(entry, "domainControllerFunctionality"), "7");
    EXPECT_EQ(rootDseLevelText(entry, "absentLevel"), "-1");
    EXPECT_EQ(rootDseLevelText(entry, "emptyLevel"), "-1");
    entry["domainFunctionality"] = "4";
    EXPECT_EQ(rootDseLevelText(entry, "domainFunctionality"), "4");
}

}  // namespace
}  // namespace vexo::test
