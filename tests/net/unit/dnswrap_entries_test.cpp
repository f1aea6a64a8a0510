// Screening the configured DNS server list: what counts as an address, which
// entries are left out and how, and that an address is kept once.
#include "net/dnswrap_entries.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexo {
namespace {

// Feeds literal server lists to the screening and compares what comes back as text. A single entry
// goes through isDnsServerAddress. A whole list goes through screenDnsServerEntries, whose result
// holds the kept servers, the ignored entries and a count of the servers beyond the bound, and the
// two text functions turn the last two into messages. A repeated address appears in none of the
// three, so the parts need not add up to the length of the input.
struct AddressCase {
    const char* text;
    bool address;
};

class DnsServerAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DnsServerAddressCases, Classifies)
{
    EXPECT_EQ(isDnsServerAddress(GetParam().text), GetParam().address) << GetParam().text;
}

// The short and hexadecimal IPv4 forms count as addresses, so "127.1" passes while a host name
// does not. The whole text has to be the address: a trailing word, tab or newline refuses it.
// After "%" an IPv6 zone must follow that is not empty, holds no slash and is not as long as the
// 21 characters tried here.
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
    // Four texts for thirteen entries: the repeats are dropped without a message, while an empty
    // entry is reported with nothing after the colon.
    EXPECT_EQ(texts, (std::vector<std::string>{"Ignored DNS server entry: =", "Ignored DNS server entry: ",
                                               "Ignored DNS server entry: 127.0.0.1 extra words",
                                               "Ignored DNS server entry: %n%s"}));
}

TEST(DnsServerEntries, AnOpenQuoteIsNamed)
{
    // The first entry opens a double quote that never closes, so the comma inside it splits
    // nothing and both addresses are lost with it. In the second the single quotes pair up, which
    // makes it an ordinary non-address.
    const DnsServerEntries entries = screenDnsServerEntries({"\"10.0.0.1, 10.0.0.2", "'x'y", "10.0.0.3"});
    EXPECT_EQ(entries.servers, (std::vector<std::string>{"10.0.0.3"}));
    // Must stop the test on a mismatch, as the lines below index both elements.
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

// Distinct servers beyond the bound are left out in the list's order and
// counted; duplicates and non-addresses do not use up the bound.
TEST(DnsServerEntries, DistinctServersAreBounded)
{
    // The texts spell out the bound as 8, so a change of MAX_DNS_SERVERS needs the last two rows
    // changed too: 10000 - 8 = 9992.
    struct Row {
        std::size_t distinct;
        std::size_t kept;
        std::string text;
    } rows[] = {
        {3, 3, ""},
        {4, 4, ""},
        {MAX_DNS_SERVERS, MAX_DNS_SERVERS, ""},
        {MAX_DNS_SERVERS + 1, MAX_DNS_SERVERS, "Ignored 1 further DNS server: at most 8 are used"},
        {10000, MAX_DNS_SERVERS, "Ignored 9992 further DNS servers: at most 8 are used"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> texts;
        std::vector<std::string> first;
        for (std::size_t i = 0; i < row.distinct; ++i) {
            const std::string address =
                "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
            texts.push_back(address);
            texts.push_back("not-an-address");
            texts.push_back(address);
            if (first.size() < row.kept)
                first.push_back(address);
        }
        const DnsServerEntries entries = screenDnsServerEntries(texts);
        // The first servers of the list survive, in order, although a non-address and a repeat
        // stand between each two of them.
        EXPECT_EQ(entries.servers, first) << row.distinct;
        // Each address beyond the bound occurs twice in the list but is counted once.
        EXPECT_EQ(entries.leftOut, row.distinct - row.kept) << row.distinct;
        // The bound holds for servers only: one ignored entry is recorded per round, also in the
        // rounds after the servers are full.
        EXPECT_EQ(entries.ignored.size(), row.distinct) << row.distinct;
        EXPECT_EQ(leftOutDnsServersText(entries), row.text) << row.distinct;
    }
    static_assert(MAX_DNS_SERVERS >= 3, "never fewer than glibc's resolver asks");
}

}  // namespace
}  // namespace vexo
