// getAddrInfo and getNameInfo on the paths that need no lookup: numeric
// hosts, services, hints, the error-code table and the buffer boundaries.

#include "net/kivaddrinfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace vexo::resolver;

namespace {

std::string addressOf(const struct addrinfo* node)
{
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(node->ai_addr);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    return text;
}

struct AddrInfoRow {
    const char* name;
    const char* host;
    const char* service;
    bool withHints;
    int family;
    int flags;
    int socktype;
    int rc;
    const char* address;
    int port;
};

TEST(GetAddrInfo, WithoutLookups)
{
    const AddrInfoRow rows[] = {
        {"no host, no hints", nullptr, nullptr, false, 0, 0, 0, 0, "127.0.0.1", 0},
        {"no host, passive", nullptr, nullptr, true, AF_UNSPEC, AI_PASSIVE, 0, 0, "0.0.0.0", 0},
        {"numeric word", "example", nullptr, true, AF_INET, AI_NUMERICHOST, 0, EAI_NONAME, nullptr, 0},
        {"numeric address", "127.1.2.3", nullptr, true, AF_INET, AI_NUMERICHOST, 0, 0, "127.1.2.3", 0},
        {"numeric short form", "10.1", nullptr, true, AF_INET, AI_NUMERICHOST, 0, 0, "10.0.0.1", 0},
        {"numeric all ones", "255.255.255.255", nullptr, true, AF_INET, AI_NUMERICHOST, 0, EAI_NONAME, nullptr, 0},
        {"family 10", "127.0.0.1", nullptr, true, AF_INET6, AI_NUMERICHOST, 0, -5, nullptr, 0},
        {"service 389", nullptr, "389", false, 0, 0, 0, 0, "127.0.0.1", 389},
        {"service 389 hinted", nullptr, "389", true, 0, 0, SOCK_DGRAM, 0, "127.0.0.1", 389},
        {"service 65535", nullptr, "65535", false, 0, 0, 0, 0, "127.0.0.1", 65535},
        {"service 0", nullptr, "0", false, 0, 0, 0, EAI_NONAME, nullptr, 0},
        {"service 65536", nullptr, "65536", false, 0, 0, 0, EAI_NONAME, nullptr, 0},
        {"service empty", nullptr, "", false, 0, 0, 0, EAI_NONAME, nullptr, 0},
        {"service huge", nullptr, "99999999999999999999999", false, 0, 0, 0, EAI_NONAME, nullptr, 0},
    };
    for (const AddrInfoRow& row : rows) {
        SCOPED_TRACE(row.name);
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof(hints));
        hints.ai_family = row.family;
        hints.ai_flags = row.flags;
        hints.ai_socktype = row.socktype;
        struct addrinfo* list = reinterpret_cast<struct addrinfo*>(0x1);
        const int rc = getAddrInfo(row.host, row.service, row.withHints ? &hints : nullptr, &list);
        EXPECT_EQ(rc, row.rc);
        if (row.rc != 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->ai_next, nullptr);
        EXPECT_EQ(list->ai_family, AF_INET);
        EXPECT_EQ(list->ai_flags, 0);
        EXPECT_EQ(list->ai_protocol, 0);
        EXPECT_EQ(list->ai_socktype, row.socktype);
        EXPECT_EQ(list->ai_addrlen, sizeof(struct sockaddr_in));
        EXPECT_EQ(list->ai_canonname, nullptr);
        EXPECT_EQ(list->ai_addr->sa_family, AF_INET);
        EXPECT_EQ(addressOf(list), row.address);
        EXPECT_EQ(ntohs(reinterpret_cast<const struct sockaddr_in*>(list->ai_addr)->sin_port), row.port);
        freeAddrInfo(list);
    }
}

TEST(GetAddrInfo, FreeNullAndSystemFree)
{
    freeAddrInfo(nullptr);
    // One block per node: the system library's freeaddrinfo releases it too.
    struct addrinfo* list = nullptr;
    ASSERT_EQ(getAddrInfo(nullptr, "389", nullptr, &list), 0);
    ::freeaddrinfo(list);
}

TEST(GetAddrInfo, HostErrorTable)
{
    struct Row {
        int hostError;
        int errnoValue;
        int eai;
    };
    const Row rows[] = {
        {HOST_NOT_FOUND, 0, EAI_NONAME},  {TRY_AGAIN, 0, EAI_AGAIN},          {NO_RECOVERY, 0, EAI_FAIL},
        {NO_DATA, 0, EAI_NODATA},         {NETDB_INTERNAL, ENOMEM, EAI_MEMORY}, {NETDB_INTERNAL, ERANGE, EAI_SYSTEM},
        {NETDB_INTERNAL, 0, EAI_SYSTEM},  {99, 0, EAI_SYSTEM},                {0, 0, EAI_SYSTEM},
    };
    for (const Row& row : rows) {
        errno = row.errnoValue;
        EXPECT_EQ(eaiFromHostError(row.hostError), row.eai) << row.hostError << " errno " << row.errnoValue;
    }
    EXPECT_EQ(EAI_NONAME, -2);
    EXPECT_EQ(EAI_AGAIN, -3);
    EXPECT_EQ(EAI_FAIL, -4);
    EXPECT_EQ(EAI_NODATA, -5);
    EXPECT_EQ(EAI_MEMORY, -10);
    EXPECT_EQ(EAI_SYSTEM, -11);
}

struct sockaddr_in loopback(uint16_t port)
{
    struct sockaddr_in in;
    std::memset(&in, 0, sizeof(in));
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(0x7f000001);
    return in;
}

TEST(GetNameInfo, LengthBoundaries)
{
    const struct sockaddr_in in = loopback(389);
    const auto* sa = reinterpret_cast<const struct sockaddr*>(&in);
    char host[64];
    char serv[64];
    const int numeric = NI_NUMERICHOST | NI_NUMERICSERV;
    // "127.0.0.1" has 9 characters, "389" 3.
    EXPECT_EQ(getNameInfo(sa, sizeof(in), host, 9, nullptr, 0, numeric), EAI_OVERFLOW);
    EXPECT_EQ(getNameInfo(sa, sizeof(in), host, 10, nullptr, 0, numeric), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(getNameInfo(sa, sizeof(in), nullptr, 0, serv, 3, numeric), EAI_OVERFLOW);
    EXPECT_EQ(getNameInfo(sa, sizeof(in), nullptr, 0, serv, 4, numeric), 0);
    EXPECT_STREQ(serv, "389");
    EXPECT_EQ(getNameInfo(sa, sizeof(in), host, sizeof(host), serv, sizeof(serv), numeric), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(serv, "389");
    EXPECT_EQ(getNameInfo(sa, sizeof(in), nullptr, 0, nullptr, 0, numeric), EAI_NONAME);
    EXPECT_EQ(EAI_OVERFLOW, -12);
}

TEST(ResolverHostent, NullNameAndBadAddressKinds)
{
    alignas(8) char buf[256];
    struct hostent result;
    struct hostent* out = &result;
    int err = 0;
    EXPECT_EQ(getHostByNameR(nullptr, &result, buf, sizeof(buf), &out, &err), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, HOST_NOT_FOUND);

    const unsigned char address[16] = {127, 0, 0, 1};
    struct Row {
        socklen_t len;
        int type;
        int errnoValue;
    };
    const Row rows[] = {{16, AF_INET6, EAFNOSUPPORT}, {4, AF_INET6, EAFNOSUPPORT}, {2, AF_INET, EINVAL},
                        {16, AF_INET, EINVAL}};
    for (const Row& row : rows) {
        out = &result;
        err = 0;
        errno = 0;
        EXPECT_EQ(getHostByAddrR(address, row.len, row.type, &result, buf, sizeof(buf), &out, &err), -1);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(err, NETDB_INTERNAL);
        EXPECT_EQ(errno, row.errnoValue);
        h_errno = 0;
        EXPECT_EQ(getHostByAddr(address, row.len, row.type), nullptr);
        EXPECT_EQ(h_errno, NETDB_INTERNAL);
    }
}

}  // namespace
