// Peer addresses as the socket layer, the DNS client and the SMB client hold
// them (NetAddr), and one operating-system socket address of either family
// with comparison, prefix masking and text forms (SockAddr). Only IPv4 is
// usable: every IPv6 path of NetAddr refuses with BadDataException.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo {

class NetAddr {
public:
    static constexpr int32_t IPV4 = 0;
    static constexpr int32_t IPV6 = 1;

    // Failure codes of NetAddrException.
    static constexpr int BAD_FORMAT = 1;
    static constexpr int MISSING_INPUT = 2;
    static constexpr int WRONG_TYPE = 3;

    // IPv4, size 0, port 0, address bytes zero.
    NetAddr() = default;
    NetAddr(const NetAddr& other) = default;

    // "a.b.c.d[:port]" by the inet_aton rules; the port is strtol base 10 of
    // what follows the first ':'. A bad text raises NetAddrException code 1
    // and leaves the requested type, size 0 and the port already read.
    void init(int32_t type, const std::string& text);
    // The bytes as they are (at most 16); null or length 0 (or above 16)
    // raises NetAddrException code 2.
    void init(int32_t type, const void* bytes, std::size_t length);
    // An IPv4 address held in network order, and a host-order port.
    void init(uint32_t ipv4, uint16_t port);

    int32_t getType() const noexcept { return type; }
    uint64_t getSize() const noexcept { return size; }
    // Writes the 4 address bytes into target->sin_addr; family and port are
    // left alone.
    void getAddr(struct sockaddr_in* target) const;
    // The address bytes of an IPv4 value; null for an unknown type.
    const uint8_t* getAddrBytes() const;
    uint16_t getPort() const;
    void setPort(int value);
    // Dotted decimal, never with the port.
    std::string toString() const;
    // Byte comparison over this value's size.
    int compare(const NetAddr& other) const;
    NetAddr& operator=(const NetAddr& other);

    int32_t type = IPV4;
    uint8_t address[16] = {};
    uint64_t size = 0;
    uint16_t port = 0;
};

// 28 bytes laid out as sockaddr_in / sockaddr_in6, so it can be handed to
// socket calls. Family 0 means no address. Every constructor clears it.
class SockAddr {
public:
    SockAddr() noexcept;

    // Family 2 copies 16 bytes, family 10 copies 28, anything else (or null)
    // gives family 0.
    static SockAddr fromSockaddr(const struct sockaddr* addr);
    static SockAddr fromSockaddrIn(const struct sockaddr_in& addr);
    static SockAddr fromSockaddrIn6(const struct sockaddr_in6& addr);
    static SockAddr fromInAddr(const struct in_addr& addr);
    static SockAddr fromIn6Addr(const struct in6_addr& addr);

    uint16_t family() const noexcept;
    void setFamily(uint16_t family) noexcept;
    // Network order, bytes 2-3 for both families.
    uint16_t getPort() const noexcept;
    void setPort(uint16_t networkOrderPort) noexcept;

    // The 4 IPv4 bytes for families 0 and 2, else the 16 IPv6 bytes.
    const uint8_t* addrBytes() const noexcept;
    uint8_t* addrBytes() noexcept;
    // 32 for family 2, 128 for family 10, 0 otherwise.
    int addrBits() const noexcept;

    bool isAny() const noexcept;
    bool isUnspecified() const noexcept;
    bool equals(const SockAddr& other) const noexcept;
    // Copies this address into target (placed by target's family) and keeps
    // only the first `prefix` bits.
    void maskTo(int prefix, SockAddr& target) const noexcept;
    static bool sameSubnet(const SockAddr& first, int prefix, const SockAddr& second) noexcept;

    // Numeric text; "0.0.0.0" for a family without address.
    std::string toString() const;
    // Official name through the library's own reverse lookup; "" when none.
    std::string hostName() const;
    // hostName() for a family-2 value, "" otherwise.
    std::string hostNameIpv4() const;

    const struct sockaddr* sockaddrPtr() const noexcept { return &m_u.sa; }
    struct sockaddr* sockaddrPtr() noexcept { return &m_u.sa; }
    // sizeof the family's socket address (28 for family 0).
    socklen_t length() const noexcept;

private:
    union {
        struct sockaddr sa;
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
        uint8_t raw[28];
    } m_u;
};

static_assert(sizeof(SockAddr) == 28, "SockAddr is handed to socket calls as is");

}  // namespace vexo
