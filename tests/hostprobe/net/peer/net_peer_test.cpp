// hostprobe's network test set on the lab's client host against the lab's
// domain controller, its DNS and the black-hole address. Each case runs in
// a private mount namespace with its own resolv.conf, hosts, nsswitch.conf
// and configuration file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostprobe/dns_server_checks.h"
#include "hostprobe/host_net_checks.h"
#include "hostprobe/script_runner.h"
#include "tests/hostprobe/net/net_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/hostprobe/support/lab_peer.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

using NetPeer = LabPeer<NetCheckTest>;

const char HOSTS[] = "127.0.0.1 localhost\n";

TEST_F(NetPeer, DomainControllerAsTheOnlyServer) {
    runWith(dcOnly(), HOSTS, "", [&] {
        ChildResult plain = runHostprobe({"-t", "net", "vexolab.test"});
        EXPECT_EQ(plain.status, 2) << plain.err;
        EXPECT_EQ(plain.out, golden("net/dc_only.txt", lab()));

        ChildResult verbose = runHostprobe({"-V", "-t", "net", "vexolab.test"});
        EXPECT_EQ(verbose.status, 2) << verbose.err;
        std::vector<std::string> lines;
        std::istringstream in(verbose.err);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        auto at = std::find(lines.begin(), lines.end(), "Inspecting DNS configuration ");
        ASSERT_NE(at, lines.end()) << verbose.err;
        ASSERT_GE(lines.end() - at, 13);
        EXPECT_EQ(at[1], "    Configured DNS servers are: -");
        EXPECT_EQ(at[2], "        " + lab().dcIp() + " (dc1.vexolab.test)");
        for (int i = 3; i < 8; ++i) {
            EXPECT_TRUE(hasFourDecimals(at[i], "            UDP OK, response time = ")) << at[i];
        }
        EXPECT_TRUE(hasFourDecimals(at[8], "            TCP OK, response time = ")) << at[8];
        EXPECT_EQ(at[9], "IP Diagnostics");
        EXPECT_EQ(at[10], "Local host name: client");
        EXPECT_EQ(at[11], "Local IP Address: " + lab().clientIp());
        EXPECT_EQ(at[12], "FQDN host name:client.vexolab.test");
        EXPECT_THAT(lines, ::testing::Contains("    look for local ssh server -  exception"));

        ChildResult xml = runHostprobe({"-x", "-", "-t", "net", "vexolab.test"});
        EXPECT_EQ(xml.status, 0) << xml.err;
        EXPECT_THAT(xml.out, ::testing::HasSubstr("<host name=\"client\" "));
        EXPECT_THAT(xml.out, ::testing::HasSubstr("<address ip=\"" + lab().clientIp() + "\" />"));
        EXPECT_THAT(xml.out, ::testing::HasSubstr("<hostname host=\"client.vexolab.test\" />"));
        ToolResult lint = runTool({"xmllint", "--noout", "-"}, xml.out);
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    });
}

TEST_F(NetPeer, NoServerConfigured) {
    runWith("search vexolab.test\n", HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-t", "net", "vexolab.test"});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.out, golden("net/no_nameserver.txt", lab()));
    });
}

TEST_F(NetPeer, UnknownServerOption) {
    runWith(dcOnly(), HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-s", "nowhere.invalid", "-t", "net", "vexolab.test"});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.out, golden("net/unknown_server.txt", lab()));
    });
}

TEST_F(NetPeer, ConfiguredServersReplaceResolvConf) {
    runWith("nameserver " + lab().blackholeIp() + "\n", HOSTS, "dns.servers: " + lab().dcIp() + "\n", [&] {
        ChildResult run = runHostprobe({"-t", "net", "vexolab.test"});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, golden("net/dc_only.txt", lab()));
    });
}

TEST_F(NetPeer, TwoGoodServersInResolvConfOrder) {
    Lab::Service dns2(lab(), "dns2");
    std::string resolvConf = "nameserver " + lab().dns2Ip() + "\nnameserver " + lab().dcIp() + "\n";
    runWith(resolvConf, HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-V", "-t", "net", "vexolab.test"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::size_t second = run.out.find("DNSPROBE : Probe DNS server " + lab().dcIp());
        std::size_t first = run.out.find("DNSPROBE : Probe DNS server " + lab().dns2Ip());
        ASSERT_NE(first, std::string::npos) << run.out;
        ASSERT_NE(second, std::string::npos) << run.out;
        EXPECT_LT(first, second);
        EXPECT_THAT(run.out, ::testing::HasSubstr("DNSCHECK : Analyze basic health of DNS servers"
                                                  "                         : Pass\n"));
        // Only the controller's reverse zone knows the client.
        EXPECT_THAT(run.err, ::testing::HasSubstr("\nFQDN host name:client.vexolab.test\n"));
    });
}

TEST_F(NetPeer, OpenSshOfTheLabPassesAndRunsTheSshTest) {
    Lab::Service sshd(lab(), "sshd");
    runWith(dcOnly(), HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-V", "-t", "net", "vexolab.test"});
        EXPECT_THAT(run.err, ::testing::HasSubstr("    look for local ssh server - found  SSH-2.0-OpenSSH"));
        EXPECT_THAT(run.out, ::testing::HasSubstr("WHATSSH  : Is this an SSH that Vorantis Felstrand Agent works well with"
                                                  ": Pass\n"));
        EXPECT_THAT(run.out, ::testing::HasSubstr("\nSSH      : SSHD version and configuration"));
    });
}

TEST_F(NetPeer, ServerInHostsWhileEveryDnsServerIsSilent) {
    std::string hosts = std::string(HOSTS) + lab().dcIp() + " dc1.vexolab.test dc1\n";
    runWith("nameserver " + lab().blackholeIp() + "\n", hosts, "", [&] {
        ChildResult run = runHostprobe({"-V", "-s", "dc1.vexolab.test", "-t", "net", "vexolab.test"});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_THAT(run.out, ::testing::HasSubstr("DNSCHECK : Analyze basic health of DNS servers"
                                                  "                         : Failed"));
        EXPECT_THAT(run.out, ::testing::HasSubstr(" " + lab().blackholeIp() + " (unknown): dead"));
        EXPECT_THAT(run.out, ::testing::HasSubstr("SRVOPT   : Checking that the -s server exists"
                                                  "                          : Pass"));
        EXPECT_THAT(run.out, ::testing::HasSubstr("WHATSSH  : "));
        EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("IP Diagnostics")));
        EXPECT_THAT(run.err, ::testing::HasSubstr("            UDP probe failed: timeout\n"));
        EXPECT_THAT(run.err, ::testing::HasSubstr("            TCP probe failed: timeout\n"));
    });
}


// Port 1 of the controller: nothing listens there.
const int CLOSED_PORT = 1;

TEST_F(NetPeer, ConnectProbeAgainstTheController) {
    runWith(dcOnly(), HOSTS, "", [&] {
        LogCapture log;
        EXPECT_EQ(connectPortWithTimeout(socketAddress(lab().dcIp(), 389)), PROBE_ANSWERED);
        EXPECT_EQ(connectPortWithTimeout(socketAddress(lab().dcIp(), CLOSED_PORT)), PROBE_FAILED);
        EXPECT_EQ(log.text(), "err from getsockopt: 111\n");
        double start = nowSeconds();
        EXPECT_EQ(connectPortWithTimeout(socketAddress(lab().blackholeIp(), 389)), PROBE_TIMEOUT);
        EXPECT_GE(nowSeconds() - start, 9.9);
    });
}

TEST_F(NetPeer, SmbProbeAgainstTheController) {
    runWith(dcOnly(), HOSTS, "agentrix.tcp.connect.timeout: 2\n", [&] {
        LogCapture log;
        EXPECT_EQ(probeSmbPort(socketAddress(lab().dcIp(), 445)), PROBE_ANSWERED);
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(probeSmbPort(socketAddress(lab().dcIp(), CLOSED_PORT)), PROBE_FAILED);
        EXPECT_THAT(log.text(), ::testing::HasSubstr("111"));
        EXPECT_EQ(probeSmbPort(socketAddress(lab().blackholeIp(), 445)), PROBE_TIMEOUT);
    });
}

}  // namespace
}  // namespace vexo::test
