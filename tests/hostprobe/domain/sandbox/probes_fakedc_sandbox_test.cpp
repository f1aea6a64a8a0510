// The controller walk against fake controllers on loopback addresses of a
// private network: reply servers answer the LDAP ping, SNTP, the SMB probe,
// Kerberos and kpasswd over UDP and TCP, and the root DSE over TCP with
// chosen attributes; closed ports refuse at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dc_records.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "tests/hostprobe/domain/probes_fakes.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/net/fake_controller.h"
#include "tests/support/netenv.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;

using probes::SITE;

// A controller of `domain` on one loopback address. With `everything` it
// answers every probe of the port scan; otherwise only the LDAP ping and
// the root DSE read.
class FakeDc {
public:
    FakeDc(const std::string& name, const std::string& domain, const std::string& domainDn, bool everything)
        : m_address(randomLoopbackAddress()) {
        add(probes::pingScenario(name, domain));
        add(probes::rootDseScenario(domainDn));
        if (everything) {
            add(fakedc::sntpScenario(0.0));
            add(fakedc::tcpScenario(445, "00"));
            for (int port : {88, 464}) {
                add(fakedc::tcpScenario(port));
                add("{\"transport\": \"udp\", \"port\": " + std::to_string(port) + ", \"reply_hex\": \"7e00\"}");
            }
        }
    }
    const std::string& address() const { return m_address; }

private:
    void add(const std::string& scenario) { m_servers.push_back(std::make_unique<ReplyServer>(scenario, m_address)); }

    std::string m_address;
    std::vector<std::unique_ptr<ReplyServer>> m_servers;
};

class ProbesFakeDc : public NetCheckTest {
protected:
    void SetUp() override {
        NetCheckTest::SetUp();
        dcPerformanceTable.clear();
    }
    void TearDown() override {
        dcPerformanceTable.clear();
        NetCheckTest::TearDown();
    }

    // Runs `body` in a private network whose /etc/hosts `hosts()` fills once
    // the fakes are up.
    void inPrivateNetwork(const std::function<void()>& body) {
        Sandbox sandbox;
        sandbox.privateNetwork()
            .seed("/etc/resolv.conf", "")
            .seed("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n")
            .seed(Properties::CONFIG_PATH, "");
        sandbox.run([&] {
            Props(false, true);
            options().domain = "vexolab.test";
            options().kerberosContext = std::make_unique<KerberosContext>(KerberosContext::BadConfig::EmptyProfile);
            options().domainControllers["vexolab.test"] = std::make_unique<DcTable>();
            body();
        });
    }

    static void hosts(const std::string& lines) {
        std::ofstream out("/etc/hosts", std::ios::trunc);
        out << "127.0.0.1 localhost\n" << lines;
    }

    DcRecord& record(const std::string& name, const std::vector<std::string>& addresses) {
        DcRecord& dc = (*options().domainControllers["vexolab.test"])[name];
        dc.hostName = name;
        dc.addresses = addresses;
        return dc;
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const vexo::Test& test : keptResults) {
            out.push_back(test.id + " " + test.description + " " + statusWord(test.status));
        }
        return out;
    }
};

// A first address that answers nothing and a second that answers all: the
// controller works. The name resolves to the second address, so the SNTP
// probe of the first answers through it.
TEST_F(ProbesFakeDc, DeadFirstAddressAndWorkingSecondMakeAWorkingController) {
    inPrivateNetwork([&] {
        FakeDc fake("dcw.vexolab.test", "vexolab.test", "DC=vexolab,DC=test", true);
        const std::string dead = randomLoopbackAddress();
        hosts(fake.address() + " dcw.vexolab.test\n");
        DcRecord& dc = record("dcw.vexolab.test", {dead, fake.address()});
        LogCapture log;
        checkDomainControllers(10);
        EXPECT_THAT(ids(), ElementsAre("ADPORT Port scan of DC dcw.vexolab.test " + dead + " Warning",
                                       "ADPORT Port scan of DC dcw.vexolab.test " + fake.address() + " Pass",
                                       "ADDC Check Domain Controllers Pass"));
        std::vector<std::string> expected = probes::failedPortComments();
        for (const char* port : {"   ldap(389)/udp - timeout", "   smb(445)/tcp - refused", "   kerb(88)/tcp - refused",
                                 "   kerb(88)/udp - refused", "   kpass(464)/tcp - refused",
                                 "   kpass(udp)/tcp - refused", "   ldap(389)/tcp - refused"}) {
            expected.push_back(port);
        }
        EXPECT_EQ(keptResults.front().comments, expected);
        EXPECT_EQ(dc.status, DC_STATUS_WORKING);
        EXPECT_EQ(dc.domainName, "vexolab.test");
        EXPECT_EQ(options().chosenDc, &dc);
        EXPECT_EQ(options().forestRoot, "VEXOLAB.TEST");
        EXPECT_EQ(dc.dcSite, SITE);
        EXPECT_EQ(options().siteName, SITE);
        EXPECT_EQ(dc.portResults.size(), 2u);
        // The root DSE's levels, as their texts.
        EXPECT_THAT(log.lines(), Contains("        domainFunctionality:           0 = (DS_BEHAVIOR_WIN2000)"));
        EXPECT_THAT(log.lines(), Contains("        forestFunctionality:           2 = (DS_BEHAVIOR_WIN2003)"));
        EXPECT_THAT(log.lines(), Contains("        domainControllerFunctionality: 7"));
        EXPECT_THAT(log.lines(), Contains(::testing::HasSubstr("LDAP UDP port test    error in udp ldap test ")));
        EXPECT_TRUE(checkOperationalDcs());
        EXPECT_EQ(options().chosenDc, &dc);
        checkSiteDcs();
        EXPECT_EQ(result("SITEUP")->status, Pass);
    });
}

// A controller whose root DSE names another domain: "ADPORT" fails with the
// hint about '-s', its further addresses are left alone and it never counts
// as working.
TEST_F(ProbesFakeDc, ControllerOfAnotherDomainFailsItsScan) {
    inPrivateNetwork([&] {
        FakeDc fake("dcz.vexolab.test", "other.test", "DC=other,DC=test", false);
        const std::string second = randomLoopbackAddress();
        hosts(fake.address() + " dcz.vexolab.test\n");
        DcRecord& dc = record("dcz.vexolab.test", {fake.address(), second});
        options().servername = "dcz.vexolab.test";
        LogCapture log;
        checkDomainControllers(1);
        EXPECT_THAT(ids(), ElementsAre("ADPORT Port scan of DC dcz.vexolab.test " + fake.address() + " Failed",
                                       "ADDC Check Domain Controllers Pass"));
        const std::vector<std::string>& comments = keptResults.front().comments;
        ASSERT_GE(comments.size(), 9u);
        EXPECT_THAT(std::vector<std::string>(comments.begin(), comments.begin() + 4),
                    ElementsAreArray(probes::failedPortComments()));
        EXPECT_THAT(std::vector<std::string>(comments.end() - 5, comments.end()),
                    ElementsAre("Host dcz.vexolab.test is not a DC for the requested",
                                "domain (vexolab.test), it thinks it is a DC", "for other.test.",
                                "Check that the server name given in the '-s' option",
                                "really is a Domain Controller for that domain."));
        EXPECT_EQ(dc.status, DC_STATUS_FAILED);
        EXPECT_EQ(dc.domainName, "other.test");
        EXPECT_EQ(options().forestRoot, "OTHER.TEST");
        EXPECT_EQ(options().chosenDc, nullptr);
        EXPECT_EQ(dc.portResults.count(second), 0u);
        EXPECT_THAT(log.lines(), Not(Contains("    Probe this domain controller with its IP address: " + second)));
        EXPECT_FALSE(checkOperationalDcs());
        EXPECT_TRUE(dcPerformanceTable.empty());
    });
}

}  // namespace
}  // namespace vexo::test
