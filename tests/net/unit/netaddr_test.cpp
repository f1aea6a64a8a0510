// NetAddr and SockAddr: parsing, refusals and the state they leave, prefix
// masking and text forms.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/netaddr.h"
#include "runtime/error_util.h"

using namespace vexo;

namespace {

std::string dottedOf(const NetAddr& a)
{
    return std::to_string(a.address[0]) + "." + std::to_string(a.address[1]) + "." + std::to_string(a.address[2]) +
           "." + std::to_string(a.address[3]);
}

SockAddr v4(const char* text)
{
    in_addr addr{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &addr), 1) << text;
    return SockAddr::fromInAddr(addr);
}

SockAddr v6(const char* text)
{
    in6_addr addr{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, &addr), 1) << text;
    return SockAddr::fromIn6Addr(addr);
}

}  // namespace

TEST(NetAddrText, AcceptedTexts)
{
    struct Row {
        const char* text;
        const char* address;
        uint16_t port;
    } rows[] = {
        {"10.0.0.1:389", "10.0.0.1", 389},
        {"10.1", "10.0.0.1", 0},
        {"10.0.0.1:", "10.0.0.1", 0},
        {"127.0.0.1:22", "127.0.0.1", 22},
        {"0x7f.1", "127.0.0.1", 0},
        {"010.0.0.1:53", "8.0.0.1", 53},
        {"10.0.0.1:65536", "10.0.0.1", 0},
    };
    for (const auto& r : rows) {
        NetAddr a;
        a.init(NetAddr::IPV4, r.text);
        EXPECT_EQ(a.getType(), NetAddr::IPV4) << r.text;
        EXPECT_EQ(a.getSize(), 4u) << r.text;
        EXPECT_EQ(a.getPort(), r.port) << r.text;
        EXPECT_EQ(a.toString(), r.address) << r.text;
        EXPECT_EQ(dottedOf(a), r.address) << r.text;
    }
}

TEST(NetAddrText, RefusedTextKeepsTypeSizeZeroAndPortRead)
{
    struct Row {
        const char* text;
        uint16_t port;
    } rows[] = {{"dc1.example:53", 53}, {"", 0}, {"10.0.0.256", 0}, {":88", 88}, {"1.2.3.4.5:7", 7}};
    for (const auto& r : rows) {
        NetAddr a;
        a.init(NetAddr::IPV4, "192.168.1.1:99");
        try {
            a.init(NetAddr::IPV4, r.text);
            ADD_FAILURE() << "accepted " << r.text;
        } catch (const NetAddrException& e) {
            EXPECT_STREQ(e.what(), "NetAddr::init - Invalid IP Address Format.");
            EXPECT_EQ(e.rc(), 1);
            EXPECT_STREQ(e.typeName(), "NetAddrException");
        }
        EXPECT_EQ(a.getType(), NetAddr::IPV4) << r.text;
        EXPECT_EQ(a.getSize(), 0u) << r.text;
        EXPECT_EQ(a.getPort(), r.port) << r.text;
    }
}

TEST(NetAddrText, Ipv6IsRefused)
{
    NetAddr a;
    try {
        a.init(NetAddr::IPV6, "::1");
        ADD_FAILURE();
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::init - IPv6 Address type is not supported!! ");
        EXPECT_EQ(e.rc(), -1);
    }
    EXPECT_EQ(a.getType(), NetAddr::IPV6);
    EXPECT_EQ(a.getSize(), 0u);
    // The port of an IPv6 value is still readable; its address is not.
    EXPECT_EQ(a.getPort(), 0);
    sockaddr_in sa{};
    try {
        a.getAddr(&sa);
        ADD_FAILURE();
    } catch (const NetAddrException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::getAddr - Network address is not IPv4 address type.");
        EXPECT_EQ(e.rc(), 3);
    }
    EXPECT_THROW(a.getAddrBytes(), BadDataException);
    try {
        (void)a.toString();
        ADD_FAILURE();
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::toString - IPv6 Address type is not supported!! ");
    }
}

TEST(NetAddrBytes, RefusalsAndCopies)
{
    const uint8_t bytes[17] = {10, 9, 8, 7};
    NetAddr a;
    a.init(NetAddr::IPV4, bytes, 4);
    EXPECT_EQ(a.toString(), "10.9.8.7");
    EXPECT_EQ(a.getSize(), 4u);

    struct Row {
        const void* p;
        std::size_t length;
    } bad[] = {{nullptr, 4}, {bytes, 0}, {bytes, 17}};
    for (const auto& r : bad) {
        NetAddr b;
        b.init(NetAddr::IPV4, "1.2.3.4:5");
        try {
            b.init(NetAddr::IPV4, r.p, r.length);
            ADD_FAILURE() << r.length;
        } catch (const NetAddrException& e) {
            EXPECT_STREQ(e.what(), "NetAddr::init -  Either given address or size is invalid parameter!!");
            EXPECT_EQ(e.rc(), 2);
        }
        EXPECT_EQ(b.getPort(), 0);
        EXPECT_EQ(b.toString(), "1.2.3.4");
    }

    const uint8_t sixteen[16] = {0x20, 0x01, 0x0d, 0xb8};
    EXPECT_THROW(a.init(NetAddr::IPV6, sixteen, 16), BadDataException);
}

TEST(NetAddrValue, ValueInitPortsAndUnknownType)
{
    NetAddr a;
    EXPECT_EQ(a.getType(), NetAddr::IPV4);
    EXPECT_EQ(a.getSize(), 0u);
    EXPECT_EQ(a.getPort(), 0);

    a.init(htonl(0x7f010203), 445);
    EXPECT_EQ(a.toString(), "127.1.2.3");
    EXPECT_EQ(a.getPort(), 445);
    a.setPort(0x10035);
    EXPECT_EQ(a.getPort(), 0x35);

    NetAddr odd;
    odd.type = 7;
    try {
        (void)odd.getPort();
        ADD_FAILURE();
    } catch (const NetAddrException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::getPort - Network address is not IPv4 address type.");
        EXPECT_EQ(e.rc(), 3);
    }
    try {
        odd.setPort(1);
        ADD_FAILURE();
    } catch (const NetAddrException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::setPort - Network address is not IPv4 or IPv6  address type.");
    }
    try {
        (void)odd.toString();
        ADD_FAILURE();
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::toString - Unknown address type 7");
    }
    EXPECT_EQ(odd.getAddrBytes(), nullptr);
    try {
        a.getAddr(nullptr);
        ADD_FAILURE();
    } catch (const NetAddrException& e) {
        EXPECT_STREQ(e.what(), "NetAddr::getAddr - give address is empty.");
        EXPECT_EQ(e.rc(), 2);
    }
}

TEST(NetAddrValue, GetAddrLeavesFamilyAndPortAlone)
{
    NetAddr a;
    a.init(NetAddr::IPV4, "192.0.2.7:80");
    sockaddr_in sa{};
    sa.sin_family = 1234;
    sa.sin_port = 4321;
    a.getAddr(&sa);
    EXPECT_EQ(sa.sin_family, 1234);
    EXPECT_EQ(sa.sin_port, 4321);
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(0xc0000207));
}

TEST(NetAddrValue, AssignAndCompare)
{
    NetAddr a;
    NetAddr b;
    a.init(NetAddr::IPV4, "10.0.0.2:88");
    b.init(NetAddr::IPV4, "10.0.0.1");
    EXPECT_GT(a.compare(b), 0);
    EXPECT_LT(b.compare(a), 0);
    b = a;
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_EQ(b.getPort(), 88);
    EXPECT_EQ(b.toString(), "10.0.0.2");
}

TEST(SockAddr, LayoutAndClearing)
{
    static_assert(sizeof(SockAddr) == 28);
    SockAddr empty;
    EXPECT_EQ(empty.family(), 0);
    EXPECT_EQ(empty.toString(), "0.0.0.0");
    EXPECT_EQ(empty.addrBits(), 0);
    EXPECT_TRUE(empty.isUnspecified());
    EXPECT_TRUE(empty.equals(SockAddr()));

    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(389);
    in.sin_addr.s_addr = htonl(0x0a000001);
    const SockAddr s = SockAddr::fromSockaddr(reinterpret_cast<const sockaddr*>(&in));
    EXPECT_EQ(s.family(), AF_INET);
    EXPECT_EQ(ntohs(s.getPort()), 389);
    EXPECT_EQ(s.toString(), "10.0.0.1");
    EXPECT_EQ(s.addrBits(), 32);
    EXPECT_EQ(s.length(), sizeof(sockaddr_in));
    EXPECT_EQ(std::memcmp(s.sockaddrPtr(), &in, sizeof(in)), 0);

    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(SockAddr::fromSockaddr(&other).family(), 0);
    EXPECT_EQ(SockAddr::fromSockaddr(nullptr).family(), 0);

    const SockAddr six = v6("2001:db8::1");
    EXPECT_EQ(six.toString(), "2001:db8::1");
    EXPECT_EQ(six.addrBits(), 128);
    EXPECT_FALSE(six.isAny());
    EXPECT_TRUE(v6("::").isAny());
    EXPECT_TRUE(v4("0.0.0.0").isAny());
    EXPECT_TRUE(v4("0.0.0.0").isUnspecified());
    EXPECT_FALSE(v4("10.0.0.1").equals(v6("::a00:1")));
}

TEST(SockAddr, MaskToTable)
{
    struct Row {
        const char* address;
        int prefix;
        const char* masked;
    } rows[] = {
        {"192.168.7.9", 24, "192.168.7.0"},
        {"192.168.7.9", 20, "192.168.0.0"},
        {"192.168.7.9", 0, "0.0.0.0"},
        {"192.168.7.9", 32, "192.168.7.9"},
        {"192.168.7.9", 31, "192.168.7.8"},
        {"192.168.7.9", 1, "128.0.0.0"},
    };
    for (const auto& r : rows) {
        SockAddr target;
        target.setFamily(AF_INET);
        v4(r.address).maskTo(r.prefix, target);
        EXPECT_EQ(target.toString(), r.masked) << r.address << "/" << r.prefix;
    }
    SockAddr target6;
    target6.setFamily(AF_INET6);
    v6("2001:db8:1:2:3:4:5:6").maskTo(64, target6);
    EXPECT_EQ(target6.toString(), "2001:db8:1:2::");
}

TEST(SockAddr, SameSubnetTable)
{
    struct Row {
        const char* a;
        int prefix;
        const char* b;
        bool same;
    } rows[] = {
        {"192.168.7.9", 24, "192.168.7.200", true},  {"192.168.7.9", 24, "192.168.8.9", false},
        {"192.168.7.9", 20, "192.168.15.1", true},   {"192.168.7.9", 20, "192.168.16.1", false},
        {"192.168.7.9", 0, "10.1.2.3", true},        {"192.168.7.9", 32, "192.168.7.9", true},
        {"192.168.7.9", 32, "192.168.7.8", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SockAddr::sameSubnet(v4(r.a), r.prefix, v4(r.b)), r.same) << r.a << "/" << r.prefix << " " << r.b;
    EXPECT_TRUE(SockAddr::sameSubnet(v6("2001:db8:1:2::1"), 64, v6("2001:db8:1:2:ffff::9")));
    EXPECT_FALSE(SockAddr::sameSubnet(v6("2001:db8:1:2::1"), 64, v6("2001:db8:1:3::1")));
}
