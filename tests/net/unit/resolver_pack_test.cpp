// PackHostent's layout in the caller's buffer, and every buffer length from
// nothing to more than enough either packing or reporting 28 without writing
// outside (the ASan build checks the latter).

#include "net/dnsutil_codec.h"
#include "net/kivaddrinfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

using vexo::Hostent;
using vexo::resolver::PackHostent;

namespace {

Hostent exampleHost()
{
    Hostent host;
    host.name = "host-twenty-chars.ex";  // 20 characters
    host.addresses = {"10.0.0.1", "10.0.0.2", "192.168.1.1", "not-an-address"};
    for (char c = 'a'; c < 'e'; ++c) {
        host.aliases.push_back(std::string(29, c) + "x");  // 30 characters
    }
    return host;
}

TEST(PackHostent, ExampleLayoutIn1024Bytes)
{
    const Hostent host = exampleHost();
    ASSERT_EQ(host.name.size(), 20u);
    alignas(8) char buf[1024];
    std::memset(buf, 0x5a, sizeof(buf));
    struct hostent result;
    ASSERT_EQ(PackHostent(host, &result, buf, sizeof(buf)), 0);

    // Front: the name, then the address pointers, then the alias pointers,
    // each 8-aligned.
    EXPECT_EQ(result.h_name, buf);
    EXPECT_STREQ(result.h_name, "host-twenty-chars.ex");
    EXPECT_EQ(reinterpret_cast<char*>(result.h_addr_list), buf + 24);
    EXPECT_EQ(reinterpret_cast<char*>(result.h_aliases), buf + 24 + 5 * sizeof(char*));
    EXPECT_EQ(result.h_addrtype, AF_INET);
    EXPECT_EQ(result.h_length, 4);

    // Back: the addresses 8-aligned downwards, in order.
    const char* expected[] = {"10.0.0.1", "10.0.0.2", "192.168.1.1", "255.255.255.255"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.h_addr_list[i], buf + 1024 - 8 * (i + 1)) << i;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, result.h_addr_list[i], text, sizeof(text));
        EXPECT_STREQ(text, expected[i]) << i;
    }
    EXPECT_EQ(result.h_addr_list[4], nullptr);
    // Then the alias texts, unaligned, each with its terminator.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.h_aliases[i], buf + 992 - 31 * (i + 1)) << i;
        EXPECT_EQ(result.h_aliases[i], host.aliases[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(result.h_aliases[4], nullptr);
}

TEST(PackHostent, EveryLengthPacksOrReportsFull)
{
    const Hostent host = exampleHost();
    size_t smallestFit = 0;
    for (size_t len = 0; len <= 1100; ++len) {
        // Exactly len bytes on the heap, so a write past them is caught.
        std::unique_ptr<char[]> buf(len != 0 ? new char[len] : nullptr);
        char dummy = 0;
        struct hostent result;
        const int rc = PackHostent(host, &result, len != 0 ? buf.get() : &dummy, len);
        ASSERT_TRUE(rc == 0 || rc == 28) << len;
        if (rc == 0 && smallestFit == 0) {
            smallestFit = len;
        }
        if (rc == 0) {
            EXPECT_EQ(result.h_name, host.name) << len;
        }
    }
    EXPECT_GT(smallestFit, 0u);
    EXPECT_LE(smallestFit, 1024u);
}

TEST(PackHostent, NoAddressesNoAliases)
{
    Hostent host;
    host.name = "n";
    alignas(8) char buf[64];
    struct hostent result;
    ASSERT_EQ(PackHostent(host, &result, buf, sizeof(buf)), 0);
    EXPECT_EQ(result.h_addr_list[0], nullptr);
    EXPECT_EQ(result.h_aliases[0], nullptr);
}

}  // namespace
