// The /etc/hosts syntax check over fixture streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostprobe/host_net_checks.h"
#include "tests/hostprobe/net/net_fixture.h"

namespace vexo::test {
namespace {

// Feeds hosts-file text to checkEtcHosts through string streams and compares what LogCapture holds
// afterwards with the expected output. A table row carries the text and the complete list of
// lines: a finding with its line number for a faulty line, or a single Syntax OK when there is no
// finding. Two separate tests cover what a row cannot express, a stream that has already failed
// and indented output.
struct HostsRow {
    std::string label;
    std::string content;
    std::vector<std::string> lines;
};

std::string hostsRowName(const ::testing::TestParamInfo<HostsRow>& info) {
    return info.param.label;
}

class EtcHostsTable : public NetCheckTest, public ::testing::WithParamInterface<HostsRow> {};

TEST_P(EtcHostsTable, PrintsFaultsOrSyntaxOk) {
    LogCapture log;
    std::istringstream in(GetParam().content);
    checkEtcHosts(in);
    // Compares number and order too, so a Syntax OK printed after a finding fails the row.
    EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(GetParam().lines));
}

const std::string OK = "/etc/hosts: Syntax OK";

INSTANTIATE_TEST_SUITE_P(
    Lines, EtcHostsTable,
    ::testing::Values(
        HostsRow{"LoopbackWithoutDot", "127.0.0.1 localhost\n", {"/etc/hosts, line 1: Canonical name missing"}},
        HostsRow{"ShortNameFirst", "10.1.1.1 host host.example.com\n",
                 {"/etc/hosts, line 1: Canonical name in wrong position (should be first)"}},
        HostsRow{"AddressAlone", "10.1.1.1", {"/etc/hosts, line 1: Name after IP address expected"}},
        HostsRow{"AddressAloneWithLineEnd", "10.1.1.1\n", {"/etc/hosts, line 1: Name after IP address expected"}},
        HostsRow{"AddressThenBlanks", "10.1.1.1   \n", {"/etc/hosts, line 1: Name expected"}},
        HostsRow{"CanonicalFirst", "10.1.1.1 host.example.com host\n", {OK}},
        HostsRow{"TabsSeparate", "\t10.1.1.1\thost.example.com\thost\n", {OK}},
        HostsRow{"Ipv6Loopback", "::1 localhost\n", {"/etc/hosts, line 1: Canonical name missing"}},
        // An IPv6 address is judged as the first name.
        HostsRow{"Ipv6AddressCountsAsFirstName", "fe80::1 host.example.com\n",
                 {"/etc/hosts, line 1: Canonical name in wrong position (should be first)"}},
        HostsRow{"CommentsAndBlankLinesSkipped", "# 10.1.1.1\n\n   \n  # x\n10.1.1.1 a.b\n", {OK}},
        HostsRow{"EmptyFile", "", {OK}},
        HostsRow{"LineNumbersCountEveryLine",
                 "# header\n\n10.1.1.1 a.example.com a\n127.0.0.1 localhost\n10.1.1.2 b b.example.com\n",
                 {"/etc/hosts, line 4: Canonical name missing",
                  "/etc/hosts, line 5: Canonical name in wrong position (should be first)"}},
        HostsRow{"LongLineThenFaultyLine",
                 "10.1.1.1 host.example.com " + std::string(2000, 'x') + "\n127.0.0.1 localhost\n",
                 {"/etc/hosts, line 2: Canonical name missing"}},
        HostsRow{"LongLineJudgedOnItsStart", "10.1.1.1 " + std::string(1100, 'x') + ".example.com\n10.1.1.2 c.d\n",
                 {"/etc/hosts, line 1: Canonical name missing"}},
        HostsRow{"LongLineOfExactlyTheBuffer", "10.1.1.1 a.b " + std::string(1010, 'y') + "\n10.1.1.2\n",
                 {"/etc/hosts, line 2: Name after IP address expected"}}),
    hostsRowName);

TEST_F(NetCheckTest, UnreadableStreamIsAFileWithoutLines) {
    LogCapture log;
    std::istringstream in("127.0.0.1 localhost\n");
    // With failbit set beforehand, reads extract nothing, so the localhost line, which would
    // otherwise give a finding, is never seen.
    in.setstate(std::ios::failbit);
    checkEtcHosts(in);
    EXPECT_EQ(log.text(), "/etc/hosts: Syntax OK\n");
}

TEST_F(NetCheckTest, FindingsAreIndented) {
    LogCapture log;
    IndentScope indent(4);
    std::istringstream in("127.0.0.1 localhost\n");
    checkEtcHosts(in);
    EXPECT_EQ(log.text(), "    /etc/hosts, line 1: Canonical name missing\n");
}

}  // namespace
}  // namespace vexo::test
