// The domain driver's order of checks, its two early ends and how the
// options steer the choice of controllers, over doubles of the checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/dc_records.h"
#include "hostprobe/trust_checks.h"
#include "tests/hostprobe/domain/driver/driver_doubles.h"
#include "tests/hostprobe/net/net_fixture.h"

namespace vexo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Standard error into a string.
class ErrCapture : public StreamCapture {
public:
    ErrCapture() : StreamCapture(std::cerr) {}
};

const std::vector<std::string> AFTER_WALK = {"checkGlobalCatalogs", "checkOperationalDcs", "checkSiteDcs",
                                             "checkDnsSymmetry",    "checkSite",           "checkClock",
                                             "checkDomainClocks"};

class DomainDriver : public NetCheckTest {
protected:
    void SetUp() override {
        NetCheckTest::SetUp();
        domainDoubles() = DomainCheckDoubles {};
        options().domainControllers[options().domain] = std::make_unique<DcTable>();
    }
    void TearDown() override {
        domainDoubles() = DomainCheckDoubles {};
        NetCheckTest::TearDown();
    }

    DcTable& table() { return *options().domainControllers.at(options().domain); }

    // DNS lists these controllers.
    void dnsLists(const std::vector<std::string>& names) {
        domainDoubles().hooks["findDomainControllers"] = [this, names] {
            for (const std::string& name : names) {
                table()[name].hostName = name;
            }
        };
    }

    static std::vector<std::string> names(int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            out.push_back("dc" + std::to_string(i) + ".example.test");
        }
        return out;
    }

    static std::vector<std::string> fullRun(const std::string& walk) {
        std::vector<std::string> out = {"checkDomainName", "findDomainControllers", walk};
        out.insert(out.end(), AFTER_WALK.begin(), AFTER_WALK.end());
        return out;
    }

    const std::vector<std::string>& calls() const { return domainDoubles().calls; }
};

TEST_F(DomainDriver, RunsEveryCheckInOrder) {
    dnsLists(names(2));
    LogCapture log;
    ErrCapture err;
    domainDiagnostics();
    EXPECT_THAT(calls(), ElementsAreArray(fullRun("checkDomainControllers(10)")));
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:"));
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(options().dcListCut);
}

TEST_F(DomainDriver, NoControllerInDnsEndsTheDomainRun) {
    domainDoubles().controllersInDns = false;
    domainDiagnostics();
    EXPECT_THAT(calls(), ElementsAre("checkDomainName", "findDomainControllers"));
}

TEST_F(DomainDriver, NoWorkingControllerEndsTheDomainRunAfterDcup) {
    dnsLists(names(1));
    domainDoubles().workingController = false;
    options().xdomain = true;
    ErrCapture err;
    domainDiagnostics();
    EXPECT_THAT(calls(), ElementsAre("checkDomainName", "findDomainControllers", "checkDomainControllers(10)",
                                     "checkGlobalCatalogs", "checkOperationalDcs"));
    // The trust step comes last and is not reached either.
    EXPECT_EQ(err.text(), "");
}

TEST_F(DomainDriver, NamedServerReplacesTheDnsSearch) {
    options().servername = "dc9.example.test";
    LogCapture log;
    domainDiagnostics();
    std::vector<std::string> expected = {"checkDomainName", "checkDomainControllers(1)"};
    expected.insert(expected.end(), AFTER_WALK.begin(), AFTER_WALK.end());
    EXPECT_THAT(calls(), ElementsAreArray(expected));
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:", "Using specified server dc9.example.test"));
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(table().at("dc9.example.test").hostName, "dc9.example.test");
    EXPECT_EQ(table().at("dc9.example.test").status, DC_STATUS_NOT_PROBED);
}

TEST_F(DomainDriver, NamedServerReusesItsRecord) {
    options().servername = "dc9.example.test";
    table()["dc9.example.test"].addresses = {"192.0.2.9"};
    domainDiagnostics();
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(table().at("dc9.example.test").hostName, "dc9.example.test");
    EXPECT_THAT(table().at("dc9.example.test").addresses, ElementsAre("192.0.2.9"));
}

TEST_F(DomainDriver, BigdomainLimitsTheControllersProbed) {
    struct Row {
        int listed;
        int bigdomain;
        std::string walk;
        bool cut;
    };
    const Row rows[] = {
        {3, 3, "checkDomainControllers(3)", false},   // equal: all of them, no cut
        {3, 4, "checkDomainControllers(4)", false},   // one above: all of them
        {3, 2, "checkDomainControllers(2)", true},    // one below: cut
        {12, 10, "checkDomainControllers(10)", true}, // the default
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.walk + " of " + std::to_string(row.listed));
        domainDoubles() = DomainCheckDoubles {};
        table().clear();
        dnsLists(names(row.listed));
        options().bigdomain = row.bigdomain;
        options().dcListCut = !row.cut;  // every run starts from false
        LogCapture log;
        domainDiagnostics();
        EXPECT_THAT(calls(), ElementsAreArray(fullRun(row.walk)));
        EXPECT_EQ(options().dcListCut, row.cut);
        std::vector<std::string> lines = {"Domain Diagnostics:"};
        if (row.cut) {
            lines.push_back("Domain is big, we only search the first " + std::to_string(row.bigdomain) +
                            " domain controllers");
        }
        EXPECT_THAT(log.lines(), ElementsAreArray(lines));
    }
}

TEST_F(DomainDriver, AlldcProbesEveryControllerAndWinsOverSiteonly) {
    for (bool siteonly : {false, true}) {
        SCOPED_TRACE(siteonly);
        domainDoubles() = DomainCheckDoubles {};
        table().clear();
        dnsLists(names(12));
        options().alldc = true;
        options().siteonly = siteonly;
        LogCapture log;
        domainDiagnostics();
        EXPECT_THAT(calls(), ElementsAreArray(fullRun("checkDomainControllers(12)")));
        EXPECT_FALSE(options().dcListCut);
        EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:"));
    }
}

TEST_F(DomainDriver, SiteonlyFindsTheSiteFirstWhenItIsUnknown) {
    dnsLists(names(5));
    options().siteonly = true;
    domainDoubles().hooks["findOurSite"] = [this] { options().siteName = "Branch"; };
    domainDoubles().hooks["lookupSiteDcs"] = [this] {
        table().clear();
        table()["dc2.example.test"].hostName = "dc2.example.test";
        table()["dc3.example.test"].hostName = "dc3.example.test";
        options().dcListCut = true;
    };
    LogCapture log;
    domainDiagnostics();
    std::vector<std::string> expected = {"checkDomainName", "findDomainControllers", "findOurSite", "lookupSiteDcs",
                                         "checkDomainControllers(2)"};
    expected.insert(expected.end(), AFTER_WALK.begin(), AFTER_WALK.end());
    EXPECT_THAT(calls(), ElementsAreArray(expected));
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:", "finding our site", "The detected site is Branch"));
    EXPECT_TRUE(options().dcListCut);
}

TEST_F(DomainDriver, SiteonlyWithNoSiteFoundSaysSoAndStillSearchesTheSite) {
    dnsLists(names(2));
    options().siteonly = true;
    domainDoubles().hooks["lookupSiteDcs"] = [this] { table().clear(); };
    LogCapture log;
    domainDiagnostics();
    std::vector<std::string> expected = {"checkDomainName", "findDomainControllers", "findOurSite", "lookupSiteDcs",
                                         "checkDomainControllers(0)"};
    expected.insert(expected.end(), AFTER_WALK.begin(), AFTER_WALK.end());
    EXPECT_THAT(calls(), ElementsAreArray(expected));
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:", "finding our site", "The detected site is "));
}

TEST_F(DomainDriver, SiteonlyWithAKnownSiteGoesStraightToTheSiteSearch) {
    dnsLists(names(2));
    options().siteonly = true;
    options().siteName = "Branch";
    LogCapture log;
    domainDiagnostics();
    std::vector<std::string> expected = {"checkDomainName", "findDomainControllers", "lookupSiteDcs",
                                         "checkDomainControllers(2)"};
    expected.insert(expected.end(), AFTER_WALK.begin(), AFTER_WALK.end());
    EXPECT_THAT(calls(), ElementsAreArray(expected));
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:"));
}

TEST_F(DomainDriver, XdomainRunsTheTrustWalkAfterTheOperandsChecks) {
    dnsLists(names(1));
    options().xdomain = true;
    LogCapture log;
    ErrCapture err;
    domainDiagnostics();
    std::vector<std::string> expected = fullRun("checkDomainControllers(10)");
    expected.push_back("prepareTrustBinding");
    EXPECT_THAT(calls(), ElementsAreArray(expected));
    EXPECT_EQ(err.text(), "");
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:"));
}

// The walk itself (prepareTrustBinding's part after the binding) over a
// scripted trust search; each trusted domain's run is the driver's own.
class TrustWalk : public DomainDriver {
protected:
    void SetUp() override {
        DomainDriver::SetUp();
        options().domain = "vexolab.test";
        options().xdomain = true;
        // The operand's run goes through; each trusted domain's ends after DNS.
        domainDoubles().hooks["findDomainControllers"] = [this] {
            domainDoubles().controllersInDns = options().domain == "vexolab.test";
        };
        domainDoubles().hooks["prepareTrustBinding"] = [] { walkTrustedDomains(); };
    }

    // Just the searches and the trusted domains' runs, in order.
    std::vector<std::string> walk() const {
        std::vector<std::string> out;
        for (const std::string& call : domainDoubles().calls) {
            if (call.rfind("checkGcForTrusts(", 0) == 0) {
                out.push_back(call);
            }
        }
        return out;
    }
};

TEST_F(TrustWalk, NoTrustsGivesNoTrustedDomainRun) {
    LogCapture log;
    domainDiagnostics();
    EXPECT_THAT(walk(), ElementsAre("checkGcForTrusts(vexolab.test)"));
    EXPECT_THAT(log.lines(), ElementsAre("Domain Diagnostics:"));
    EXPECT_TRUE(keptResults.empty());
}

TEST_F(TrustWalk, DepthFirstThroughForestTrustsEachDomainOnce) {
    auto& trusts = domainDoubles().trusts;
    trusts["vexolab.test"] = {{"partner.test", 8}, {"ext.test", 0}, {"VEXOLAB.TEST", 0}, {"Partner.Test", 0}};
    trusts["PARTNER.TEST"] = {{"inner.partner.test", 0}, {"vexolab.test", 8}, {"far.test", 8}};
    trusts["FAR.TEST"] = {{"ext.test", 0}};
    // Not a forest trust: its own trusts are never asked for.
    trusts["EXT.TEST"] = {{"never.test", 0}};
    LogCapture log;
    domainDiagnostics();
    EXPECT_THAT(walk(), ElementsAre("checkGcForTrusts(vexolab.test)", "checkGcForTrusts(PARTNER.TEST)",
                                    "checkGcForTrusts(FAR.TEST)"));
    EXPECT_THAT(log.lines(),
                ElementsAre("Domain Diagnostics:", "Trust Domain Diagnostics:PARTNER.TEST", "Domain Diagnostics:",
                            "Trust Domain Diagnostics:INNER.PARTNER.TEST", "Domain Diagnostics:",
                            "Trust Domain Diagnostics:FAR.TEST", "Domain Diagnostics:",
                            "Trust Domain Diagnostics:EXT.TEST", "Domain Diagnostics:"));
}

TEST_F(TrustWalk, ATrustedDomainRunsWithClearedSettingsAndTheOperandsComeBack) {
    domainDoubles().trusts["vexolab.test"] = {{"partner.test", -1}};
    DcRecord record;
    options().chosenDc = &record;
    options().noFunctionalityLevels = true;
    options().forestRoot = "vexolab.test";
    options().siteName = "Default-First-Site-Name";
    options().servername = "dc1.vexolab.test";
    std::vector<std::string> seen;
    domainDoubles().hooks["checkDomainName"] = [&] {
        const CheckOptions& o = options();
        seen.push_back(o.domain + "|" + o.servername + "|" + (o.xdomain ? "x" : "-") + "|" +
                       (o.chosenDc ? "dc" : "-") + "|" + (o.noFunctionalityLevels ? "n" : "-") + "|" +
                       o.forestRoot + "|" + o.siteName + "|" + (o.dcListCut ? "cut" : "-"));
    };
    LogCapture log;
    domainDiagnostics();
    // The operand's own run comes first, the trusted domain's second.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "PARTNER.TEST||-|-|-|||-");
    EXPECT_EQ(options().domain, "vexolab.test");
    EXPECT_EQ(options().servername, "dc1.vexolab.test");
    EXPECT_TRUE(options().xdomain);
    EXPECT_EQ(options().chosenDc, &record);
    EXPECT_TRUE(options().noFunctionalityLevels);
    EXPECT_EQ(options().forestRoot, "vexolab.test");
    EXPECT_EQ(options().siteName, "Default-First-Site-Name");
}

}  // namespace
}  // namespace vexo::test
