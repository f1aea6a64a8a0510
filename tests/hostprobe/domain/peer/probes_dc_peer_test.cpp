// The controller checks against the lab's domain controller from the
// client host: the whole port scan, the root DSE read, "DCUP" and "SITEUP";
// then with ports of the controller blocked by nft rules in the client
// namespace, each removed at the end; and the root DSE of slapd, which
// names no domain. Each case runs in a private mount namespace whose
// resolv.conf names the controller only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dc_records.h"
#include "hostprobe/dns_server_checks.h"
#include "krb5/kerb_wrap.h"
#include "net/dnsutil_looker.h"
#include "runtime/properties.h"
#include "tests/hostprobe/domain/peer/domain_peer_lab.h"
#include "tests/hostprobe/domain/probes_fakes.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"

namespace vexo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// nft rules in the client namespace for the length of a test, in a table
// of their own: each line is a chain ("out" or "in") and one rule of it. A
// datagram dropped on the way out fails its send; silence is an answer
// dropped on the way in.
class NftRules {
public:
    explicit NftRules(const std::vector<std::string>& rules) : m_table("vexo_probes_" + std::to_string(::getpid())) {
        std::string script = "add table inet " + m_table + "\n" + "add chain inet " + m_table +
                             " out { type filter hook output priority 0; }\n" + "add chain inet " + m_table +
                             " in { type filter hook input priority 0; }\n";
        for (const std::string& rule : rules) {
            script += "add rule inet " + m_table + " " + rule + "\n";
        }
        ToolResult result = runTool({"nft", "-f", "-"}, script);
        if (result.exitCode != 0) {
            throw std::runtime_error("nft: " + result.output);
        }
    }
    ~NftRules() { runTool({"nft", "delete", "table", "inet", m_table}); }
    NftRules(const NftRules&) = delete;
    NftRules& operator=(const NftRules&) = delete;

private:
    std::string m_table;
};

class ProbesPeer : public NetCheckTest {
protected:
    void SetUp() override {
        NetCheckTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        try {
            m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        dcPerformanceTable.clear();
    }
    void TearDown() override {
        dcPerformanceTable.clear();
        NetCheckTest::TearDown();
    }

    const Lab& lab() const { return *m_lab; }

    // Runs `body` in a private mount namespace whose resolver is the
    // controller, with the settings of a run for the lab's domain whose
    // table holds the controller.
    void inLab(const std::function<void()>& body, const std::string& hosts = "") {
        Sandbox sandbox;
        sandbox.seed("/etc/resolv.conf", "search vexolab.test\nnameserver " + lab().dcIp() + "\n")
            .seed("/etc/hosts", "127.0.0.1 localhost\n" + hosts)
            .seed("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files dns\n")
            .seed(Properties::CONFIG_PATH, "");
        sandbox.run([&] {
            Props(false, true);
            options().domain = "vexolab.test";
            options().kerberosContext = std::make_unique<KerberosContext>(KerberosContext::BadConfig::EmptyProfile);
            options().dnsUdpClient = std::make_shared<NSLooker>(lab().dcIp(), 10, false);
            options().domainControllers["vexolab.test"] = std::make_unique<DcTable>();
            dc().hostName = lab().dcName();
            body();
        });
    }

    // Both bodies in the lab at once, the first in a forked copy of this
    // process: scans that each wait out the same time-outs take the time of
    // one. The copy's failures are printed where they happen and fail the
    // case through its exit status.
    void inLabSideBySide(const std::function<void()>& first, const std::function<void()>& second) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0) << "fork failed";
        if (pid == 0) {
            inLab(first);
            std::fflush(stdout);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        inLab(second);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first scan failed (see above)";
    }

    DcRecord& dc() { return (*options().domainControllers["vexolab.test"])[lab().dcName()]; }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const vexo::Test& test : keptResults) {
            out.push_back(test.id + " " + statusWord(test.status));
        }
        return out;
    }

    // The comments of the one ADPORT test, which must be a Warning.
    std::vector<std::string> adportWarning() const {
        const vexo::Test* adport = result("ADPORT");
        if (adport == nullptr) {
            ADD_FAILURE() << "no ADPORT";
            return {};
        }
        EXPECT_EQ(adport->status, Warning);
        return adport->comments;
    }

    // The probe lines of the scan, in order.
    std::vector<std::string> probeLines(const std::vector<std::string>& lines) const {
        std::vector<std::string> out;
        const std::string marker = " for IP " + lab().dcIp() + ", response time = ";
        for (const std::string& line : lines) {
            std::size_t at = line.find(marker);
            if (at != std::string::npos) {
                EXPECT_TRUE(hasFourDecimals(line, line.substr(0, at + marker.size()))) << line;
                out.push_back(line.substr(0, at));
            }
        }
        return out;
    }

private:
    std::unique_ptr<Lab> m_lab;
};

TEST_F(ProbesPeer, LabControllerAnswersEveryProbeAndIsChosen) {
    inLab([&] {
        LogCapture log;
        TsharkCapture capture("host " + lab().dcIp() + " and (udp port 88 or udp port 464)", "lab0");
        checkDomainControllers(10);
        capture.stop();
        EXPECT_TRUE(checkOperationalDcs());
        checkSiteDcs();
        EXPECT_THAT(ids(), ElementsAre("VIROV Pass", "ADPORT Pass", "ADDC Pass", "DCUP Pass", "SITEUP Pass"));
        EXPECT_EQ(result("ADPORT")->description, "Port scan of DC dc1.vexolab.test " + lab().dcIp());

        std::vector<std::string> lines = log.lines();
        EXPECT_THAT(probeLines(lines),
                    ElementsAre("        LDAP UDP port test OK", "        NTP port test OK", "        SMB port test OK",
                                "        Kerberos TCP port test OK", "        Kerberos UDP port test OK",
                                "        kpassword TCP port test OK", "        Kpass UDP port test OK",
                                "        LDAP TCP port test OK"));
        const std::string ip = lab().dcIp();
        auto at = std::find(lines.begin(), lines.end(), "    Probe domain controller: dc1.vexolab.test");
        ASSERT_NE(at, lines.end()) << log.text();
        ASSERT_GE(lines.end() - at, 22) << log.text();
        EXPECT_EQ(at[1], "    Probe this domain controller with its IP address: " + ip);
        EXPECT_THAT(at[4], StartsWith("server dc1.vexolab.test ( " + ip + " ) says the time is "));
        EXPECT_EQ(at[11], "        Anonymous LDAP bind to dc1.vexolab.test");
        EXPECT_EQ(at[12], "        Retrieve DC root object");
        EXPECT_EQ(at[13], "        Domain Controller: dc1.vexolab.test");
        EXPECT_EQ(at[14], "        Domain Name:            vexolab.test");
        EXPECT_EQ(at[15], "        isGlobalCatalogReady:   TRUE");
        EXPECT_EQ(at[16], "        domainFunctionality:           4");
        EXPECT_EQ(at[17], "        forestFunctionality:           4");
        EXPECT_EQ(at[18], "        domainControllerFunctionality: 4");
        EXPECT_EQ(at[19], std::string("dc1.vexolab.test says we are in a site ") + SITE);
        EXPECT_EQ(at[20], "DC performance table");
        EXPECT_THAT(at[21], StartsWith("dc1.vexolab.test udp response "));
        EXPECT_THAT(at[21], ::testing::EndsWith(std::string("ms site=") + SITE));

        EXPECT_EQ(dc().status, DC_STATUS_WORKING);
        EXPECT_EQ(dc().addresses, std::vector<std::string>{ip});
        EXPECT_EQ(dc().domainName, "vexolab.test");
        EXPECT_EQ(dc().dcSite, SITE);
        EXPECT_EQ(dc().clientSite, SITE);
        EXPECT_EQ(options().siteName, SITE);
        EXPECT_EQ(options().forestRoot, "VEXOLAB.TEST");
        EXPECT_FALSE(options().noFunctionalityLevels);
        EXPECT_EQ(options().chosenDc, &dc());
        EXPECT_LT(std::abs(dc().ntpTime - static_cast<int64_t>(std::time(nullptr))), 120);
        std::vector<std::string> labels;
        for (const PortResult& r : dc().portResults[ip]) {
            labels.push_back(r.name + " " + std::to_string(r.result));
        }
        EXPECT_THAT(labels, ElementsAre("ldap(389)/udp 0", "ntp(123)/udp 0", "smb(445)/tcp 0", "kerb(88)/tcp 0",
                                        "kerb(88)/udp 0", "kpass(464)/tcp 0", "kpass(udp)/tcp 0",
                                        "ldap(389)/tcp 0"));
        ASSERT_EQ(dcPerformanceTable.size(), 1u);
        EXPECT_EQ(dcPerformanceTable.begin()->second, &dc());

        // On the wire: the kpasswd request and its reply, the AS-REQ and the
        // controller's KRB-ERROR.
        auto rows = capture.fields({"ip.src", "udp.srcport", "udp.dstport", "data.data", "kerberos.msg_type"});
        std::vector<std::string> seen;
        for (const auto& row : rows) {
            std::string from = row[0] == ip ? "dc" : "client";
            if (row[2] == "464" && from == "client") {
                seen.push_back("kpasswd request " + row[3]);
            } else if (row[1] == "464" && from == "dc") {
                seen.push_back("kpasswd reply");
            } else if (row[2] == "88" && from == "client") {
                seen.push_back("kerberos request " + row[4]);
            } else if (row[1] == "88" && from == "dc") {
                seen.push_back("kerberos reply " + row[4]);
            }
        }
        EXPECT_THAT(seen, Contains("kerberos request 10"));
        EXPECT_THAT(seen, Contains("kerberos reply 30"));
        EXPECT_THAT(seen, Contains(StartsWith("kpasswd request")));
        EXPECT_THAT(seen, Contains("kpasswd reply"));
    });
}

TEST_F(ProbesPeer, BlockedPortsMakeAWarningAndNoWorkingController) {
    inLab([&] {
        const std::string to = "out ip daddr " + lab().dcIp() + " ";
        NftRules rules({to + "tcp dport 464 drop", to + "tcp dport 88 reject with tcp reset"});
        LogCapture log;
        checkDomainControllers(10);
        EXPECT_THAT(adportWarning(),
                    probes::failedPortComments({"   kerb(88)/tcp - refused", "   kpass(464)/tcp - timeout"}));
        EXPECT_EQ(dc().status, DC_STATUS_FAILED);
        // Its root DSE was read all the same.
        EXPECT_EQ(dc().domainName, "vexolab.test");
        EXPECT_FALSE(checkOperationalDcs());
        const vexo::Test* dcup = result("DCUP");
        ASSERT_NE(dcup, nullptr);
        EXPECT_EQ(dcup->status, Failed);
        EXPECT_THAT(dcup->comments, ElementsAre("No working domain controllers were found."));
        std::vector<std::string> codes;
        for (const PortResult& r : dc().portResults[lab().dcIp()]) {
            codes.push_back(r.name + " " + std::to_string(r.result));
        }
        EXPECT_THAT(codes, ElementsAre("ldap(389)/udp 0", "ntp(123)/udp 0", "smb(445)/tcp 0", "kerb(88)/tcp 2",
                                       "kerb(88)/udp 0", "kpass(464)/tcp 1", "kpass(udp)/tcp 0",
                                       "ldap(389)/tcp 0"));
    });
}

// The kpasswd UDP result is the port's own: silence and refusal show.
TEST_F(ProbesPeer, KpasswdOverUdpReportsWhatThePortDoes) {
    struct Case {
        const char* rule;
        const char* comment;
    };
    for (const Case& c : {Case{"in ip saddr @DC@ udp sport 464 drop", "   kpass(udp)/tcp - timeout"},
                          Case{"out ip daddr @DC@ udp dport 464 reject with icmp type port-unreachable",
                               "   kpass(udp)/tcp - refused"}}) {
        keptResults.clear();
        inLab([&] {
            std::string rule = c.rule;
            rule.replace(rule.find("@DC@"), 4, lab().dcIp());
            NftRules rules({rule});
            LogCapture log;
            checkDomainControllers(10);
            EXPECT_THAT(adportWarning(), probes::failedPortComments({c.comment})) << c.rule;
            EXPECT_EQ(dc().status, DC_STATUS_FAILED);
        });
    }
}

TEST_F(ProbesPeer, SilentNtpFailsTheScanUnlessSkipped) {
    inLabSideBySide([&] {
        NftRules rules({"in ip saddr " + lab().dcIp() + " udp sport 123 drop"});
        LogCapture log;
        checkDomainControllers(10);
        EXPECT_THAT(adportWarning(), probes::failedPortComments({"   ntp(123)/udp - timeout"}));
        EXPECT_THAT(log.lines(), Not(Contains(StartsWith("server "))));
        EXPECT_FALSE(checkOperationalDcs());
    }, [&] {
        NftRules rules({"in ip saddr " + lab().dcIp() + " udp sport 123 drop"});
        options().skipNtp = true;
        LogCapture log;
        checkDomainControllers(10);
        EXPECT_EQ(result("ADPORT")->status, Pass);
        std::vector<std::string> probes = probeLines(log.lines());
        EXPECT_EQ(probes.size(), 7u);
        EXPECT_THAT(probes, Not(Contains(HasSubstr("NTP"))));
        EXPECT_THAT(log.lines(), Not(Contains(StartsWith("server "))));
        EXPECT_EQ(dc().status, DC_STATUS_WORKING);
        EXPECT_TRUE(checkOperationalDcs());
    });
}

// slapd's root DSE names no domain and no functionality level.
TEST_F(ProbesPeer, RootDseWithoutDomainLeavesTheRecordWithoutOne) {
    Lab::Service slapd(lab(), "slapd");
    inLab([&] {
        DcRecord record;
        record.hostName = lab().slapdIp();
        options().noFunctionalityLevels = false;
        LogCapture log;
        indentLevel = 4;
        readRootDse(record);
        EXPECT_EQ(indentLevel, 4);
        indentLevel = 0;
        EXPECT_EQ(record.domainName, "");
        EXPECT_EQ(options().forestRoot, "");
        EXPECT_TRUE(options().noFunctionalityLevels);
        std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 4u) << log.text();
        EXPECT_EQ(lines[0], "        Anonymous LDAP bind to " + lab().slapdIp());
        EXPECT_EQ(lines[1], "        Retrieve DC root object");
        EXPECT_EQ(lines[2], "        Domain Controller: " + lab().slapdIp());
        EXPECT_THAT(lines[3], StartsWith("        exception reading root dse "));
    });
}

// A fake controller on a reply address of the lab that answers the LDAP ping
// as a controller of other.test and whose root DSE names that domain.
TEST_F(ProbesPeer, ControllerOfAnotherDomainOnAReplyAddress) {
    const std::string ip = lab().replyIps().at(0);
    ScratchDir files("probes-peer");
    const std::string ping = files.path() + "/ping.json";
    const std::string dse = files.path() + "/rootdse.json";
    std::ofstream(ping) << probes::pingScenario("dcz.vexolab.test", "other.test");
    std::ofstream(dse) << probes::rootDseScenario("DC=other,DC=test");
    Lab::Service pingServer(lab(), "reply", {"--id", "probesping", "--address", ip, "--port", "389", "--udp", ping});
    Lab::Service dseServer(lab(), "reply", {"--id", "probesdse", "--address", ip, "--port", "389", "--tcp", dse});
    inLab(
        [&] {
            options().servername = "dcz.vexolab.test";
            DcRecord& dcz = (*options().domainControllers["vexolab.test"])["dcz.vexolab.test"];
            dcz.hostName = "dcz.vexolab.test";
            dcz.addresses = {ip};
            options().domainControllers["vexolab.test"]->erase(lab().dcName());
            LogCapture log;
            checkDomainControllers(1);
            const vexo::Test* adport = result("ADPORT");
            ASSERT_NE(adport, nullptr);
            EXPECT_EQ(adport->description, "Port scan of DC dcz.vexolab.test " + ip);
            EXPECT_EQ(adport->status, Failed);
            ASSERT_GE(adport->comments.size(), 9u);
            EXPECT_EQ(adport->comments.front(), "One or more ports failed to respond correctly. Either:");
            EXPECT_THAT(std::vector<std::string>(adport->comments.end() - 5, adport->comments.end()),
                        ElementsAre("Host dcz.vexolab.test is not a DC for the requested",
                                    "domain (vexolab.test), it thinks it is a DC", "for other.test.",
                                    "Check that the server name given in the '-s' option",
                                    "really is a Domain Controller for that domain."));
            EXPECT_EQ(dcz.status, DC_STATUS_FAILED);
            EXPECT_EQ(dcz.domainName, "other.test");
            EXPECT_EQ(options().chosenDc, nullptr);
            EXPECT_FALSE(checkOperationalDcs());
            EXPECT_THAT(result("DCUP")->comments, ElementsAre("No working domain controllers were found."));
        },
        ip + " dcz.vexolab.test\n");
    // The root DSE was read over TCP from the fake.
    EXPECT_FALSE(lab().requests("probesdse").empty());
}

}  // namespace
}  // namespace vexo::test
