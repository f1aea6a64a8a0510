// Address texts, the hardware-address syntax and the filter escape.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "net/inet.h"

using namespace vexo;

// Checks the text conversions in net/inet.h against fixed strings, with no network access. One
// table covers the hardware-address syntax, and the other tests cover the search-filter escape and
// the printing of IPv4 and IPv6 addresses.
TEST(InetText, EtherAddressTable)
{
    // Six colon-separated groups of hex digits are needed. The value of a group is limited to ff,
    // not its number of digits, so 000000ff passes and 100 does not.
    struct Row {
        const char* text;
        bool valid;
    } rows[] = {
        {"00:1A:2b:3C:4d:5E", true},
        {"0:1:2:3:4:5", true},
        {"000000ff:0:0:0:0:0", true},
        {"ff:FF:0f:F0:00:000", true},
        {"100:0:0:0:0:0", false},   // 256
        {"0:1:2:3:4", false},       // five groups
        {"0:1:2:3:4:5:", false},    // seventh, empty piece
        {"0x1:0:0:0:0:0", false},   // prefix
        {" 1:0:0:0:0:0", false},    // leading blank
        {"1 :0:0:0:0:0", false},    // trailing blank
        {"0:1::3:4:5", false},      // empty group
        {"-1:0:0:0:0:0", false},    // sign
        {"+1:0:0:0:0:0", false},
        {"g:0:0:0:0:0", false},
        {"", false},
        {":::::", false},
        {"0:0:0:0:0:0:0", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(isValidEtherAddress(r.text), r.valid) << '"' << r.text << '"';
}

TEST(InetText, BytesToFilterEscape)
{
    const uint8_t bytes[16] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                               0x10, 0x20, 0x30, 0x40, 0x5a, 0x6b, 0x7c, 0x8d};
    const std::string text = bytesToFilterEscape(bytes);
    // Each byte becomes a backslash and two lower-case hex digits, so 16 bytes give 16 * 3 = 48
    // characters, zero bytes included.
    EXPECT_EQ(text.size(), 48u);
    EXPECT_EQ(text, "\\00\\01\\7f\\80\\ab\\cd\\ef\\ff\\10\\20\\30\\40\\5a\\6b\\7c\\8d");
}

TEST(InetText, AddressTexts)
{
    // The functions take addresses in network byte order; htonl makes the expected text the same
    // on hosts of either byte order.
    EXPECT_EQ(ipv4ToString(htonl(0x0a000001)), "10.0.0.1");
    EXPECT_EQ(ipv4ToString(0), "0.0.0.0");
    in_addr a{};
    a.s_addr = htonl(0xc0a80709);
    EXPECT_EQ(inAddrToString(a), "192.168.7.9");
    EXPECT_EQ(addrToString(AF_INET, &a), "192.168.7.9");
    in6_addr six{};
    ASSERT_EQ(::inet_pton(AF_INET6, "fe80::1", &six), 1);
    EXPECT_EQ(addrToString(AF_INET6, &six), "fe80::1");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    EXPECT_EQ(ipToString(&sa), "192.168.7.9");
    // A null socket address gives an empty text, so a caller need not test for it first.
    EXPECT_EQ(ipToString(nullptr), "");
}
