// The domain DNS, site, global-catalog and clock checks on the lab's client
// host against the lab's domain controller, with the lab's second DNS
// server made to disagree. The checks are called one by one, with the
// records the controller probes would leave where a check needs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostprobe/clock_checks.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/domain_dns.h"
#include "tests/hostprobe/domain/domain_fixture.h"
#include "tests/hostprobe/domain/peer/domain_peer_lab.h"
#include "tests/hostprobe/support/lab_peer.h"
#include "tests/support/build_paths.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace vexo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class DomainPeer : public LabPeer<DomainCheckTest> {
protected:
    void SetUp() override {
        LabPeer<DomainCheckTest>::SetUp();
        options().domain = "vexolab.test";
        options().domainControllers[options().domain] = std::make_unique<DcTable>();
    }

    // The network checks' choice of resolver, as a run makes it.
    void chooseResolver() {
        LogCapture quiet;
        options().dnsmarg = 5.0;  // a loaded machine must not make a server marginal
        probeDnsServers(dnsServerTable);
        ASSERT_TRUE(analyzeDnsHealth());
        keptResults.clear();
    }

    std::string dns2Records(const std::string& extra, const std::string& drop = "") const {
        return vexo::test::dns2Records(lab(), extra, drop);
    }

    // Runs `body` with dns2 serving these records and named after the
    // controller in resolv.conf, the resolver chosen and dc1 at the
    // controller's address as its lookup leaves it.
    void withDns2(const std::string& records, const std::function<void()>& body) {
        std::string path = m_records.path() + "/dns2-records.conf";
        std::ofstream(path) << records;
        Lab::Service dns2(lab(), "dns2", {"--records", path});
        std::string resolvConf = "nameserver " + lab().dcIp() + "\nnameserver " + lab().dns2Ip() + "\n";
        runWith(resolvConf, HOSTS, "", [&] {
            chooseResolver();
            addDc(DC).addresses = {lab().dcIp()};
            body();
        });
    }

    // The kept test with this identifier; a missing one ends the case.
    const vexo::Test& kept(const std::string& id) {
        const vexo::Test* test = result(id);
        if (test == nullptr) {
            throw std::runtime_error("no test " + id);
        }
        return *test;
    }

    ScratchDir m_records{"dns2-records"};
};

TEST_F(DomainPeer, ControllersAndSiteOfTheLabDomain) {
    runWith(dcOnly(), HOSTS, "", [&] {
        chooseResolver();
        checkDomainName();
        EXPECT_EQ(kept("DOMNAME").status, Pass);

        LogCapture log;
        EXPECT_TRUE(findDomainControllers());
        EXPECT_EQ(kept("ADDC").description, "Find domain controllers in DNS");
        EXPECT_EQ(kept("ADDC").status, Pass);
        EXPECT_THAT(log.lines(), Contains("    DNS query for: _ldap._tcp.vexolab.test"));
        EXPECT_THAT(log.lines(), Contains("        dc1.vexolab.test:389"));
        ASSERT_EQ(table().size(), 1u);
        EXPECT_EQ(table().begin()->second.hostName, DC);

        findOurSite();
        EXPECT_EQ(options().siteName, SITE);
        EXPECT_EQ(table().at(DC).dcSite, SITE);
        EXPECT_EQ(table().at(DC).clientSite, SITE);

        // What an independent client finds for the same host.
        ToolResult adcli = runTool({"adcli", "info", "vexolab.test"});
        ASSERT_EQ(adcli.exitCode, 0) << adcli.output;
        EXPECT_EQ(toolValue(adcli.output, "domain-controller ="), DC);
        EXPECT_EQ(toolValue(adcli.output, "domain-controller-site ="), options().siteName);
        EXPECT_EQ(toolValue(adcli.output, "computer-site ="), options().siteName);

        options().dcListCut = false;
        lookupSiteDcs();
        EXPECT_TRUE(options().dcListCut);
        ASSERT_EQ(table().size(), 1u);
        EXPECT_EQ(table().begin()->second.hostName, DC);
        EXPECT_THAT(log.lines(), Contains("    DNS query for: _ldap._tcp.Default-First-Site-Name._sites.vexolab.test"));

        // The site checks with the controller as "DCUP" leaves it.
        DcRecord& dc = table().at(DC);
        dc.dcSite = dc.clientSite = SITE;
        options().chosenDc = &dc;
        dcPerformanceTable.insert({0, &dc});
        LogCapture siteLog;
        checkSite();
        EXPECT_THAT(siteLog.lines(), ElementsAre("    Retrieving site information from dc1.vexolab.test"));
        EXPECT_EQ(kept("ADSITE").status, Pass);
        EXPECT_EQ(kept("GSITE").status, Pass);
    });
}

TEST_F(DomainPeer, SymmetryOfTheLabDns) {
    runWith(dcOnly(), HOSTS, "", [&] {
        chooseResolver();
        addDc(DC).addresses = {lab().dcIp()};
        LogCapture log;
        checkDnsSymmetry();
        EXPECT_EQ(kept("DNSSYM").status, Pass) << log.text();
        EXPECT_THAT(kept("DNSSYM").comments, IsEmpty());
        EXPECT_THAT(log.lines(), Contains("        symmetry test on " + lab().dcIp()));
        EXPECT_THAT(log.lines(), Contains("        get srv list for domain ok 1 entries"));
    });
}

TEST_F(DomainPeer, SecondServerListingAnotherController) {
    const std::string reply = lab().replyIps().at(0);
    withDns2(dns2Records("srv-host=_ldap._tcp.vexolab.test,dcx.vexolab.test,389,0,100\n"
                         "host-record=dcx.vexolab.test," + reply + "\n"), [&] {
        LogCapture log;
        checkDnsSymmetry();
        EXPECT_THAT(log.lines(), Contains("        list size mismatch!"));
        EXPECT_EQ(kept("DNSSYM").status, Failed);
        EXPECT_THAT(kept("DNSSYM").comments,
                    ElementsAre("Not all the configured DNS servers are serving the same names.",
                                "I.e. they are not duplicates of each other.",
                                " " + lab().dcIp() + " (dc1.vexolab.test): OK", " " + lab().dns2Ip() + " (unknown): OK"));
    });
}

TEST_F(DomainPeer, SecondServerNamingAnotherControllerInstead) {
    // One record each, but dns2's names a controller the DC's DNS never
    // named; dns2 still resolves dc1 as the DC does.
    const std::string reply = lab().replyIps().at(0);
    withDns2(dns2Records("srv-host=_ldap._tcp.vexolab.test,dcx.vexolab.test,389,0,100\n"
                         "host-record=dcx.vexolab.test," + reply + "\n",
                         "srv-host=_ldap._tcp."),
             [&] {
                 LogCapture log;
                 checkDnsSymmetry();
                 EXPECT_THAT(log.lines(), Contains("        SRV targets differ: only in the previous answer "
                                                   "dc1.vexolab.test:389; only in this answer dcx.vexolab.test:389"))
                     << log.text();
                 EXPECT_EQ(kept("DNSSYM").status, Failed);
                 EXPECT_THAT(kept("DNSSYM").comments,
                             ElementsAre("Not all the configured DNS servers are serving the same names.",
                                         "I.e. they are not duplicates of each other.",
                                         " " + lab().dcIp() + " (dc1.vexolab.test): OK",
                                         " " + lab().dns2Ip() + " (unknown): OK"));
             });
}

TEST_F(DomainPeer, SecondServerGivingTheControllerAnotherAddress) {
    const std::string reply = lab().replyIps().at(0);
    withDns2(dns2Records("host-record=dc1.vexolab.test," + reply + "\n", "host-record="), [&] {
        LogCapture log;
        checkDnsSymmetry();
        EXPECT_THAT(log.lines(), Contains("        Mismatch: " + lab().dcIp() +
                                          " for DC dc1.vexolab.test is not in the set (" + reply + ")"));
        EXPECT_EQ(kept("DNSSYM").status, Failed);
        EXPECT_THAT(kept("DNSSYM").comments, Contains("Not all the configured DNS servers are serving the same names."));
    });
}

TEST_F(DomainPeer, GlobalCatalogOfTheLabForest) {
    runWith(dcOnly(), HOSTS, "", [&] {
        chooseResolver();
        // The forest root as the root DSE names it, and the catalog's address
        // as its lookup leaves it.
        options().forestRoot = "VEXOLAB.TEST";
        dcTableOf("*")[DC].addresses = {lab().dcIp()};
        LogCapture log;
        checkGlobalCatalogs();
        std::vector<std::string> lines = log.lines();
        EXPECT_THAT(lines, Contains("Locating global catalogs for VEXOLAB.TEST from DNS."));
        EXPECT_THAT(lines, Contains("    DNS query for: _gc._tcp.VEXOLAB.TEST"));
        EXPECT_THAT(lines, Contains("    Probe GC: dc1.vexolab.test"));
        EXPECT_EQ(kept("GCPORT").description, "Port scan of GC dc1.vexolab.test " + lab().dcIp());
        EXPECT_EQ(kept("GCPORT").status, Pass);
        EXPECT_EQ(kept("ADGC").status, Pass);
        ASSERT_EQ(dcTableOf("*").size(), 1u) << log.text();
        EXPECT_TRUE(dcTableOf("*").at(DC).isGlobalCatalog);
    });
}

TEST_F(DomainPeer, ClocksOfTheLabDomain) {
    runWith(dcOnly(), HOSTS, "", [&] {
        DcRecord& dc = addDc(DC);
        options().chosenDc = &dc;
        checkClock();
        EXPECT_EQ(kept("TIME").status, Pass);
        EXPECT_THAT(kept("TIME").comments, IsEmpty());

        // Samba's own view of the offset agrees.
        ToolResult net = runTool({"net", "ads", "info", "-s", lab().dir() + "/client/smb.conf"});
        EXPECT_EQ(toolValue(net.output, "LDAP server name:"), DC) << net.output;
        EXPECT_EQ(toolValue(net.output, "Realm:"), "VEXOLAB.TEST") << net.output;
        std::string offset = toolValue(net.output, "Server time offset:");
        ASSERT_FALSE(offset.empty()) << net.output;
        EXPECT_LE(std::abs(std::atol(offset.c_str())), 60L);

        LogCapture log;
        checkDomainClocks();
        EXPECT_EQ(kept("ADSYNC").status, Pass);
        // One controller answered: no list of synchronized controllers.
        EXPECT_THAT(log.lines(), ElementsAre("", "compare the clocks on all domains to see if they are all synchronized."));

        keptResults.clear();
        options().skipNtp = true;
        checkClock();
        EXPECT_THAT(kept("TIME").comments, ElementsAre("NTP test is skipped."));
    });
}

}  // namespace
}  // namespace vexo::test
