// The host-side network checks in a private network: the local SSH server
// and "WHATSSH", the IP diagnostics over a veth pair of the sandbox's own,
// "SRVOPT", a missing /etc/hosts, and the TCP and SMB port probes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hostprobe/check_groups.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/host_net_checks.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/work_area.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/netenv.h"
#include "tests/support/nftdrop.h"
#include "tests/support/replyserver.h"
#include "tests/support/sandbox.h"
#include "net/dnsutil.h"

namespace vexo::test {
namespace {

std::string hex(const std::string& text) {
    std::string out;
    char buffer[3];
    for (unsigned char c : text) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        out += buffer;
    }
    return out;
}

// A server on 127.0.0.1:22 that sends `banner` on accept.
std::string bannerScenario(const std::string& banner) {
    return R"({"transport": "tcp", "port": 22, "mode": "hang", "banner_hex": ")" + hex(banner) + R"("})";
}


class HostNetSandbox : public NetCheckTest {
protected:
    void runSandboxed(const std::function<void()>& body) {
        Sandbox sandbox;
        sandbox.privateNetwork().hostname("client");
        sandbox.run([&] {
            putFile("/etc/resolv.conf", "");
            putFile("/etc/nsswitch.conf", "hosts: files\n");
            putFile("/etc/hosts", "127.0.0.1 localhost\n");
            useConfiguration("");
            body();
        });
    }

    // The payload scripts in a work directory, which becomes the current one.
    static void prepareWorkDir() {
        workDir = "/tmp/hpnet-work/";
        ASSERT_EQ(::mkdir(workDir.c_str(), 0755), 0);
        createPayloadFile(workDir);
        ASSERT_EQ(::chdir(workDir.c_str()), 0);
        stderrPath = workDir + "stderr";
    }
};

TEST_F(HostNetSandbox, OpenSshBannerPassesAndRunsTheSshScript) {
    runSandboxed([&] {
        prepareWorkDir();
        ReplyServer ssh(bannerScenario("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\nmore bytes"), "127.0.0.1");
        LogCapture log;
        checkSshVersion();

        EXPECT_THAT(log.lines(),
                    ::testing::Contains("    look for local ssh server - found  SSH-2.0-OpenSSH_9.2p1 Debian-2\r"));
        EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains("IP Diagnostics")));
        const vexo::Test* whatssh = result("WHATSSH");
        ASSERT_NE(whatssh, nullptr);
        EXPECT_EQ(whatssh->description, "Is this an SSH that Vorantis Felstrand Agent works well with");
        EXPECT_EQ(whatssh->status, Pass);
        EXPECT_TRUE(whatssh->comments.empty());
        EXPECT_NE(result("SSH"), nullptr) << "sshcheck.sh ran";
        EXPECT_EQ(indentLevel, 0);
    });
}

TEST_F(HostNetSandbox, OtherSshWarnsWithItsBannerAndRunsNoScript) {
    runSandboxed([&] {
        prepareWorkDir();
        ReplyServer ssh(bannerScenario("SSH-2.0-dropbear_2022.83%s%n\r\n"), "127.0.0.1");
        checkSshVersion();

        const vexo::Test* whatssh = result("WHATSSH");
        ASSERT_NE(whatssh, nullptr);
        EXPECT_EQ(whatssh->status, Warning);
        EXPECT_THAT(whatssh->comments,
                    ::testing::ElementsAre("There is an SSH, other than OpenSSH, running on this computer.",
                                           "It says it is SSH-2.0-dropbear_2022.83%s%n\r.",
                                           "We are not sure if this is supported by Vorantis Felstrand."));
        EXPECT_EQ(result("SSH"), nullptr);
    });
}

TEST_F(HostNetSandbox, NoSshServerIsANote) {
    runSandboxed([&] {
        prepareWorkDir();
        LogCapture log;
        checkSshVersion();
        EXPECT_EQ(log.text(), "    look for local ssh server -  exception\n");
        const vexo::Test* whatssh = result("WHATSSH");
        ASSERT_NE(whatssh, nullptr);
        EXPECT_EQ(whatssh->status, Note);
        EXPECT_THAT(whatssh->comments, ::testing::ElementsAre("No SSH daemon running on this computer."));
        EXPECT_EQ(result("SSH"), nullptr);
    });
}

TEST_F(HostNetSandbox, BannerWithoutLineEndIsTakenWhole) {
    runSandboxed([&] {
        ReplyServer ssh(bannerScenario("SSH-2.0-OpenSSH_8.0"), "127.0.0.1");
        EXPECT_EQ(getLocalSshBanner(), "SSH-2.0-OpenSSH_8.0");
    });
}

// Brings up a veth pair inside the sandbox's network namespace with the
// given address on its first end.
void addInterface(const std::string& cidr) {
    ASSERT_EQ(runTool({"ip", "link", "add", "hpv0", "type", "veth", "peer", "name", "hpv1"}).exitCode, 0);
    ASSERT_EQ(runTool({"ip", "addr", "add", cidr, "dev", "hpv0"}).exitCode, 0);
    ASSERT_EQ(runTool({"ip", "link", "set", "hpv0", "up"}).exitCode, 0);
    ASSERT_EQ(runTool({"ip", "link", "set", "hpv1", "up"}).exitCode, 0);
}

TEST_F(HostNetSandbox, IpDiagnosticsNamesTheLocalAddresses) {
    runSandboxed([&] {
        addInterface("10.99.0.5/24");
        putFile("/etc/hosts", "127.0.0.1 localhost\n10.99.0.5 client.example.test client\n");
        Dnsmasq dns;
        dns.hostRecord("client.example.test", {"10.99.0.5"});
        dns.start();
        options().dnsUdpClient = std::make_shared<NSLooker>(dns.address(), 10, false);

        LogCapture log;
        ipDiagnostics();
        EXPECT_THAT(log.lines(), ::testing::ElementsAre("IP Diagnostics", "Local host name: client",
                                                        "Local IP Address: 10.99.0.5",
                                                        "FQDN host name:client.example.test"));
        EXPECT_THAT(options().hostAddresses, ::testing::ElementsAre("10.99.0.5"));
        EXPECT_THAT(options().hostNames, ::testing::ElementsAre("client.example.test"));
    });
}

TEST_F(HostNetSandbox, IpDiagnosticsWithoutReverseEntryShowsTheSystemName) {
    runSandboxed([&] {
        addInterface("10.99.0.5/24");
        putFile("/etc/hosts", "127.0.0.1 localhost\n10.99.0.5 client.example.test client\n");
        Dnsmasq dns;
        dns.localZone("99.10.in-addr.arpa");
        dns.start();
        options().dnsUdpClient = std::make_shared<NSLooker>(dns.address(), 10, false);

        LogCapture log;
        ipDiagnostics();
        EXPECT_THAT(log.lines(),
                    ::testing::ElementsAre("IP Diagnostics", "Local host name: client", "Local IP Address: 10.99.0.5",
                                           "Not found in DNS!Make sure it is in Reverse Lookup Zone.",
                                           "FQDN host name:client.example.test"));
        EXPECT_THAT(options().hostAddresses, ::testing::ElementsAre("10.99.0.5"));
        EXPECT_THAT(options().hostNames, ::testing::ElementsAre("client.example.test"));
    });
}

TEST_F(HostNetSandbox, IpDiagnosticsFlagsANameWithoutDomain) {
    runSandboxed([&] {
        addInterface("10.99.0.5/24");
        putFile("/etc/hosts", "127.0.0.1 localhost\n10.99.0.5 client\n");
        // A server that does not answer at all: the reverse lookup fails.
        ReplyServer silent("dns-silent");
        options().dnsUdpClient = std::make_shared<NSLooker>(silent.address(), 1, false);

        LogCapture log;
        ipDiagnostics();
        EXPECT_THAT(log.lines(),
                    ::testing::ElementsAre("IP Diagnostics", "Local host name: client", "Local IP Address: 10.99.0.5",
                                           "Not found in DNS!Make sure it is in Reverse Lookup Zone.",
                                           "FQDN host name:client (domain missing?)"));
        EXPECT_THAT(options().hostNames, ::testing::ElementsAre("client"));
    });
}

TEST_F(HostNetSandbox, NoResolverMeansNoIpDiagnostics) {
    runSandboxed([&] {
        addInterface("10.99.0.5/24");
        LogCapture log;
        ipDiagnostics();
        EXPECT_EQ(log.text(), "");
        EXPECT_TRUE(options().hostAddresses.empty());
        EXPECT_TRUE(options().hostNames.empty());
    });
}

TEST_F(HostNetSandbox, ServerOptionResolvesThroughEtcHosts) {
    runSandboxed([&] {
        putFile("/etc/hosts", "127.0.0.1 localhost\n10.1.1.1 dc1.example.test dc1\n");
        options().servername = "dc1.example.test";
        EXPECT_TRUE(checkServerOption());
        const vexo::Test* srvopt = result("SRVOPT");
        ASSERT_NE(srvopt, nullptr);
        EXPECT_EQ(srvopt->description, "Checking that the -s server exists");
        EXPECT_EQ(srvopt->status, Pass);

        options().servername = "nowhere%s.invalid";
        EXPECT_FALSE(checkServerOption());
        srvopt = result("SRVOPT");
        EXPECT_EQ(srvopt->status, Failed);
        EXPECT_THAT(srvopt->comments,
                    ::testing::ElementsAre("Server nowhere%s.invalid is not known by DNS or /etc/hosts.",
                                           "If you are sure the name is correct then add it to /etc/hosts."));
    });
}

TEST_F(HostNetSandbox, MissingEtcHostsIsSyntaxOk) {
    runSandboxed([&] {
        ASSERT_EQ(::unlink("/etc/hosts"), 0);
        LogCapture log;
        checkEtcHosts();
        EXPECT_EQ(log.text(), "/etc/hosts: Syntax OK\n");
    });
}

// A FIFO in place of the file is read as an unreadable file, not waited for.
TEST_F(HostNetSandbox, EtcHostsAsFifoIsNotWaitedFor) {
    runSandboxed([&] {
        ASSERT_EQ(::unlink("/etc/hosts"), 0);
        ASSERT_EQ(::mkfifo("/etc/hosts", 0644), 0);
        LogCapture log;
        checkEtcHosts();
        EXPECT_EQ(log.text(), "/etc/hosts: Syntax OK\n");
    });
}

TEST_F(HostNetSandbox, EtcHostsFindingsFromTheFile) {
    runSandboxed([&] {
        putFile("/etc/hosts", "127.0.0.1 localhost\n10.1.1.1 dc1.example.test dc1\n");
        LogCapture log;
        checkEtcHosts();
        EXPECT_EQ(log.text(), "/etc/hosts, line 1: Canonical name missing\n");
    });
}

TEST_F(HostNetSandbox, ConnectProbeAnswersRefusesAndTimesOut) {
    runSandboxed([&] {
        ReplyServer open(R"({"transport": "tcp", "port": 389, "mode": "hang"})");
        EXPECT_EQ(connectPortWithTimeout(socketAddress(open.address(), 389)), PROBE_ANSWERED);

        LogCapture log;
        EXPECT_EQ(connectPortWithTimeout(socketAddress(open.address(), 390)), PROBE_FAILED);

        std::string hole = randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(hole, 389);
        double start = nowSeconds();
        EXPECT_EQ(connectPortWithTimeout(socketAddress(hole, 389)), PROBE_TIMEOUT);
        EXPECT_GE(nowSeconds() - start, 9.9);
    });
}

TEST_F(HostNetSandbox, SmbProbeAnswersRefusesAndTimesOut) {
    runSandboxed([&] {
        useConfiguration("agentrix.tcp.connect.timeout: 1\n");
        ReplyServer smb(R"({"transport": "tcp", "port": 445, "reply_hex": "00000004ff534d42"})");
        LogCapture log;
        EXPECT_EQ(probeSmbPort(socketAddress(smb.address(), 445)), PROBE_ANSWERED);
        EXPECT_EQ(log.text(), "");

        ReplyServer hang("smb-hang");
        EXPECT_EQ(probeSmbPort(socketAddress(hang.address(), 445)), PROBE_TIMEOUT);

        std::string closed = randomLoopbackAddress();
        EXPECT_EQ(probeSmbPort(socketAddress(closed, 445)), PROBE_FAILED);
        EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr("Connect failed: 111 ")));

        // A connect that runs out of time is a time-out too.
        std::string hole = randomLoopbackAddress();
        NftDrop drop;
        drop.dropInput(hole, 445);
        EXPECT_EQ(probeSmbPort(socketAddress(hole, 445)), PROBE_TIMEOUT);
    });
}

}  // namespace
}  // namespace vexo::test
