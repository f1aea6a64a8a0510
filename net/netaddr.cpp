#include "net/netaddr.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "runtime/error_util.h"
#include "net/inet.h"
#include "net/kivaddrinfo.h"

namespace vexo {

namespace {

const char kIpv6InitText[] = "NetAddr::init - IPv6 Address type is not supported!! ";

[[noreturn]] void refuseIpv6(const char* file, int line, const char* text)
{
    throw BadDataException(file, line, text, -1);
}

}  // namespace

// ---- NetAddr ----------------------------------------------------------

void NetAddr::init(int32_t newType, const std::string& text)
{
    type = newType;
    port = 0;
    size = 0;
    if (newType == IPV6)
        refuseIpv6(__FILE__, __LINE__, kIpv6InitText);
    if (newType != IPV4)
        return;
    std::string host = text;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = static_cast<uint16_t>(std::strtol(host.c_str() + colon + 1, nullptr, 10));
        host.resize(colon);
    }
    struct in_addr parsed{};
    if (::inet_aton(host.c_str(), &parsed) == 0)
        throw NetAddrException(__FILE__, __LINE__, "NetAddr::init - Invalid IP Address Format.", BAD_FORMAT);
    std::memset(address, 0, sizeof(address));
    std::memcpy(address, &parsed.s_addr, 4);
    size = 4;
}

void NetAddr::init(int32_t newType, const void* bytes, std::size_t length)
{
    port = 0;
    // Above 16 bytes there is nowhere to put them.
    if (bytes == nullptr || length == 0 || length > sizeof(address))
        throw NetAddrException(__FILE__, __LINE__,
                               "NetAddr::init -  Either given address or size is invalid parameter!!", MISSING_INPUT);
    if (newType == IPV6)
        refuseIpv6(__FILE__, __LINE__, kIpv6InitText);
    if (newType != IPV4)
        return;
    type = IPV4;
    std::memset(address, 0, sizeof(address));
    std::memcpy(address, bytes, length);
    size = length;
}

void NetAddr::init(uint32_t ipv4, uint16_t newPort)
{
    type = IPV4;
    std::memset(address, 0, sizeof(address));
    std::memcpy(address, &ipv4, 4);
    size = 4;
    port = newPort;
}

void NetAddr::getAddr(struct sockaddr_in* target) const
{
    if (target == nullptr)
        throw NetAddrException(__FILE__, __LINE__, "NetAddr::getAddr - give address is empty.", MISSING_INPUT);
    if (type != IPV4)
        throw NetAddrException(__FILE__, __LINE__, "NetAddr::getAddr - Network address is not IPv4 address type.",
                               WRONG_TYPE);
    std::memcpy(&target->sin_addr, address, 4);
}

const uint8_t* NetAddr::getAddrBytes() const
{
    if (type == IPV4)
        return address;
    if (type == IPV6)
        refuseIpv6(__FILE__, __LINE__, kIpv6InitText);
    return nullptr;
}

uint16_t NetAddr::getPort() const
{
    if (type != IPV4 && type != IPV6)
        throw NetAddrException(__FILE__, __LINE__, "NetAddr::getPort - Network address is not IPv4 address type.",
                               WRONG_TYPE);
    return port;
}

void NetAddr::setPort(int value)
{
    if (type != IPV4 && type != IPV6)
        throw NetAddrException(__FILE__, __LINE__,
                               "NetAddr::setPort - Network address is not IPv4 or IPv6  address type.", WRONG_TYPE);
    port = static_cast<uint16_t>(value & 0xFFFF);
}

std::string NetAddr::toString() const
{
    if (type == IPV4) {
        uint32_t value = 0;
        std::memcpy(&value, address, 4);
        return ipv4ToString(value);
    }
    if (type == IPV6)
        refuseIpv6(__FILE__, __LINE__, "NetAddr::toString - IPv6 Address type is not supported!! ");
    throw BadDataException(__FILE__, __LINE__, "NetAddr::toString - Unknown address type " + std::to_string(type),
                           -1);
}

int NetAddr::compare(const NetAddr& other) const
{
    const uint8_t* mine = getAddrBytes();
    const uint8_t* theirs = other.getAddrBytes();
    if (mine == nullptr || theirs == nullptr)
        return (mine != nullptr) - (theirs != nullptr);
    const std::size_t n = size < sizeof(address) ? static_cast<std::size_t>(size) : sizeof(address);
    return std::memcmp(mine, theirs, n);
}

NetAddr& NetAddr::operator=(const NetAddr& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    port = other.port;
    size = other.size;
    if (type == IPV4)
        std::memcpy(address, other.address, 4);
    else if (type == IPV6)
        std::memcpy(address, other.address, 16);
    return *this;
}

// ---- SockAddr ---------------------------------------------------------

SockAddr::SockAddr() noexcept
{
    std::memset(&m_u, 0, sizeof(m_u));
}

SockAddr SockAddr::fromSockaddr(const struct sockaddr* addr)
{
    SockAddr out;
    if (addr == nullptr)
        return out;
    if (addr->sa_family == AF_INET)
        std::memcpy(&out.m_u, addr, sizeof(struct sockaddr_in));
    else if (addr->sa_family == AF_INET6)
        std::memcpy(&out.m_u, addr, sizeof(struct sockaddr_in6));
    return out;
}

SockAddr SockAddr::fromSockaddrIn(const struct sockaddr_in& addr)
{
    SockAddr out;
    out.m_u.in4 = addr;
    return out;
}

SockAddr SockAddr::fromSockaddrIn6(const struct sockaddr_in6& addr)
{
    SockAddr out;
    out.m_u.in6 = addr;
    return out;
}

SockAddr SockAddr::fromInAddr(const struct in_addr& addr)
{
    SockAddr out;
    out.m_u.in4.sin_family = AF_INET;
    out.m_u.in4.sin_addr = addr;
    return out;
}

SockAddr SockAddr::fromIn6Addr(const struct in6_addr& addr)
{
    SockAddr out;
    out.m_u.in6.sin6_family = AF_INET6;
    out.m_u.in6.sin6_addr = addr;
    return out;
}

uint16_t SockAddr::family() const noexcept
{
    return m_u.sa.sa_family;
}

void SockAddr::setFamily(uint16_t value) noexcept
{
    m_u.sa.sa_family = value;
}

uint16_t SockAddr::getPort() const noexcept
{
    return m_u.in4.sin_port;
}

void SockAddr::setPort(uint16_t networkOrderPort) noexcept
{
    m_u.in4.sin_port = networkOrderPort;
}

const uint8_t* SockAddr::addrBytes() const noexcept
{
    const uint16_t f = family();
    return f == 0 || f == AF_INET ? m_u.raw + 4 : m_u.raw + 8;
}

uint8_t* SockAddr::addrBytes() noexcept
{
    const uint16_t f = family();
    return f == 0 || f == AF_INET ? m_u.raw + 4 : m_u.raw + 8;
}

int SockAddr::addrBits() const noexcept
{
    switch (family()) {
    case AF_INET:
        return 32;
    case AF_INET6:
        return 128;
    default:
        return 0;
    }
}

bool SockAddr::isAny() const noexcept
{
    static const uint8_t zeros[16] = {};
    if (family() == AF_INET)
        return std::memcmp(m_u.raw + 4, zeros, 4) == 0;
    return std::memcmp(m_u.raw + 8, zeros, 16) == 0;
}

bool SockAddr::isUnspecified() const noexcept
{
    return family() == 0 || isAny();
}

bool SockAddr::equals(const SockAddr& other) const noexcept
{
    if (family() != other.family())
        return false;
    return std::memcmp(addrBytes(), other.addrBytes(), static_cast<std::size_t>(addrBits() / 8)) == 0;
}

void SockAddr::maskTo(int prefix, SockAddr& target) const noexcept
{
    const int n = addrBits() / 8;
    // Both places lie inside the 28 bytes whatever the two families are.
    std::memmove(target.addrBytes(), addrBytes(), static_cast<std::size_t>(n));
    if (prefix < 0)
        prefix = 0;
    const int index = prefix / 8;
    if (index < n) {
        uint8_t* bytes = target.addrBytes();
        bytes[index] &= static_cast<uint8_t>((0xFF00 >> (prefix % 8)) & 0xFF);
        for (int i = index + 1; i < n; ++i)
            bytes[i] = 0;
    }
}

bool SockAddr::sameSubnet(const SockAddr& first, int prefix, const SockAddr& second) noexcept
{
    SockAddr a;
    SockAddr b;
    a.setFamily(first.family());
    b.setFamily(first.family());
    first.maskTo(prefix, a);
    second.maskTo(prefix, b);
    return a.equals(b);
}

std::string SockAddr::toString() const
{
    const uint16_t f = family();
    if (f == AF_INET || f == AF_INET6) {
        const std::string text = addrToString(f, addrBytes());
        return text;
    }
    return "0.0.0.0";
}

std::string SockAddr::hostName() const
{
    struct hostent* entry =
        resolver::getHostByAddr(addrBytes(), static_cast<socklen_t>(addrBits() / 8), static_cast<int>(family()));
    if (entry == nullptr || entry->h_name == nullptr)
        return "";
    return entry->h_name;
}

std::string SockAddr::hostNameIpv4() const
{
    return family() == AF_INET ? hostName() : "";
}

socklen_t SockAddr::length() const noexcept
{
    return family() == AF_INET ? sizeof(struct sockaddr_in) : sizeof(m_u);
}

}  // namespace vexo
