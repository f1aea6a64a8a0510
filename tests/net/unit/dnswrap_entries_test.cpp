// Screening the configured DNS server list: what counts as an address, which
// entries are left out and how, and that an address is kept once.
#include "net/dnswrap_entries.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexo {
namespace {

struct AddressCase {
    const char* text;
    bool address;
};

class DnsServerAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DnsServerAddressCases, Classifies)
{
    EXPECT_EQ(isDnsServerAddress(GetParam().text), GetParam().address) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, DnsServerAddressCases,
                         ::testing::Values(AddressCase{"10.0.0.1", true}, AddressCase{"127.1", true},
                                           AddressCase{"0x7f.0.0.1", true}, AddressCase{"::1", true},
                                           AddressCase{"fe80::1%eth0", true}, AddressCase{"2001:db8::53", true},
                                           AddressCase{"", false}, AddressCase{"=", false},
                                           AddressCase{"%n%s", false}, AddressCase{"127.0.0.1 extra words", false},
                                           AddressCase{"127.0.0.1\textra", false}, AddressCase{"10.0.0.1\n", false},
                                           AddressCase{"dns.example.com", false}, AddressCase{"10.0.0.256", false},
                                           AddressCase{"\"10.0.0.1", false}, AddressCase{"fe80::1%", false},
                                           AddressCase{"fe80::1%eth0/x", false}, AddressCase{"::1%verylonginterfacename", false},
                                           AddressCase{"\x1b]0;title\x07", false}));

TEST(DnsServerEntries, LeavesOutWhatIsNoAddressAndKeepsEachAddressOnce)
{
    const DnsServerEntries entries = screenDnsServerEntries(
        {"10.0.0.2", "=", "", "10.0.0.1", "127.0.0.1 extra words", "10.0.0.2", "%n%s", "10.0.0.1", "::1",
         "0:0::1", "0x0a.0.0.2", "fe80::1%eth0", "fe80::1%eth1"});
    EXPECT_EQ(entries.servers, (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "::1", "fe80::1%eth0",
                                                          "fe80::1%eth1"}));
    std::vector<std::string> texts;
    for (const IgnoredDnsServerEntry& entry : entries.ignored)
        texts.push_back(ignoredDnsServerText(entry));
    EXPECT_EQ(texts, (std::vector<std::string>{"Ignored DNS server entry: =", "Ignored DNS server entry: ",
                                               "Ignored DNS server entry: 127.0.0.1 extra words",
                                               "Ignored DNS server entry: %n%s"}));
}

TEST(DnsServerEntries, AnOpenQuoteIsNamed)
{
    const DnsServerEntries entries = screenDnsServerEntries({"\"10.0.0.1, 10.0.0.2", "'x'y", "10.0.0.3"});
    EXPECT_EQ(entries.servers, (std::vector<std::string>{"10.0.0.3"}));
    ASSERT_EQ(entries.ignored.size(), 2u);
    EXPECT_TRUE(entries.ignored[0].openQuote);
    EXPECT_EQ(ignoredDnsServerText(entries.ignored[0]),
              "Ignored DNS server entry: \"10.0.0.1, 10.0.0.2 (unterminated quote)");
    EXPECT_FALSE(entries.ignored[1].openQuote);
    EXPECT_EQ(ignoredDnsServerText(entries.ignored[1]), "Ignored DNS server entry: 'x'y");
}

TEST(DnsServerEntries, ValidDistinctServersPassUnchanged)
{
    const std::vector<std::string> texts{"10.0.0.9", "10.0.0.10", "127.1", "2001:db8::1"};
    const DnsServerEntries entries = screenDnsServerEntries(texts);
    EXPECT_EQ(entries.servers, texts);
    EXPECT_TRUE(entries.ignored.empty());
}

}  // namespace
}  // namespace vexo
