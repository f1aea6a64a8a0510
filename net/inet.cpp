#include "net/inet.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "net/netaddr.h"
#include "runtime/log.h"

namespace vexo {

namespace {

// One group of a hardware address, by the written-form/canonical-form
// comparison: hex digits only, leading zeros allowed, value below 256.
bool validEtherGroup(const std::string& piece)
{
    if (piece.empty())
        return false;
    std::string digits = piece;
    if (digits[0] == '0') {
        const std::size_t first = digits.find_first_not_of('0');
        digits = first == std::string::npos ? "0" : digits.substr(first);
    }
    const std::string written = "0x" + digits;
    const unsigned long value = std::strtoul(written.c_str(), nullptr, 0) & 0xFFFFFFFFul;
    char canonical[16];
    std::snprintf(canonical, sizeof(canonical), "0x%lx", value);
    return ::strcasecmp(written.c_str(), canonical) == 0 && value < 256;
}

}  // namespace

std::string ipToString(const struct sockaddr_in* addr)
{
    if (addr == nullptr)
        return "";
    char buf[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr->sin_addr, buf, sizeof(buf)) == nullptr) {
        VEXO_LOG(getLogger("util.inet"), Logger::DEBUG, "inet_ntop failed errno=%d", errno);
        return "";
    }
    return buf;
}

std::string inAddrToString(struct in_addr addr)
{
    char buf[16];
    if (::inet_ntop(AF_INET, &addr, buf, sizeof(buf)) == nullptr)
        return "";
    return buf;
}

std::string addrToString(int family, const void* bytes)
{
    if (bytes == nullptr || (family != AF_INET && family != AF_INET6))
        return "";
    char buf[46];
    if (::inet_ntop(family, bytes, buf, sizeof(buf)) == nullptr)
        return "";
    return buf;
}

std::string ipv4ToString(uint32_t networkOrderAddress)
{
    struct in_addr addr{};
    addr.s_addr = networkOrderAddress;
    return SockAddr::fromInAddr(addr).toString();
}

bool isValidEtherAddress(const std::string& text)
{
    std::size_t start = 0;
    int groups = 0;
    std::string pieces[6];
    for (;;) {
        const std::size_t colon = text.find(':', start);
        if (groups == 6)
            return false;
        pieces[groups++] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (groups != 6)
        return false;
    for (const auto& piece : pieces) {
        if (!validEtherGroup(piece))
            return false;
    }
    return true;
}

std::string bytesToFilterEscape(const uint8_t* bytes16)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(48);
    for (int i = 0; i < 16; ++i) {
        out += '\\';
        out += hex[bytes16[i] >> 4];
        out += hex[bytes16[i] & 0x0F];
    }
    return out;
}

}  // namespace vexo
