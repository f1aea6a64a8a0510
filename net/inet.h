// Text forms of IPv4/IPv6 addresses, the hardware-address syntax test of the
// ethers map and the LDAP-filter escape of 16-byte values. None of them
// raises; a failed conversion gives "".
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace vexo {

// The address field of an IPv4 socket address; "" for null. A failed
// conversion logs DEBUG "inet_ntop failed errno=%d" on "util.inet".
std::string ipToString(const struct sockaddr_in* addr);
std::string inAddrToString(struct in_addr addr);
// Family 2 or 10 with 4 or 16 address bytes.
std::string addrToString(int family, const void* bytes);
// An IPv4 address held as 32 bits in network order.
std::string ipv4ToString(uint32_t networkOrderAddress);

// Six ':'-separated groups of 1+ hex digits (any case, leading zeros
// allowed), each at most 0xff.
bool isValidEtherAddress(const std::string& text);

// "\xx" for each of the 16 bytes, lower-case hex: 48 characters.
std::string bytesToFilterEscape(const uint8_t* bytes16);

}  // namespace vexo
