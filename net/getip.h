// The host's own IPv4 interfaces with their netmasks, as the kernel lists
// them (SIOCGIFCONF on an IPv4 datagram socket). Channel "util.getip".
#pragma once

#include "net/netaddr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

struct InterfaceAddr {
    std::string name;
    // Interface flags (IFF_*), sign-extended from their 16 bits.
    int32_t flags = 0;
    // IPv4 address and netmask in network order in the low 32 bits.
    uint64_t addr = 0;
    uint64_t netmask = 0;
    SockAddr addrSock;
    SockAddr netmaskSock;
};

// Selection bits of GetIpv4Addresses: interfaces that are up, that are
// running; with both, either suffices; 0 takes every non-loopback interface.
constexpr int IPV4_IF_UP = 1;
constexpr int IPV4_IF_RUNNING = 2;

// Appends one entry per accepted non-loopback interface with a non-zero IPv4
// address, in the kernel's order; entries already in the list stay.
// SystemException "Unable to fetch IP addresses" (and ": malloc failed" with
// code 12) before anything is appended.
void GetIpv4Addresses(std::vector<InterfaceAddr>& list, int selection);

// Whether some non-loopback IPv4 interface is running.
bool hasRunningIpv4Interface();

}  // namespace vexo
