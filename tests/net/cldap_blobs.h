// Hand-assembled LDAP ping answers (NETLOGON_SAM_LOGON_RESPONSE_EX, opcode
// 23, and NETLOGON_SAM_LOGON_RESPONSE, opcode 19) and the BER of the
// connectionless replies that carry them, for the ping tests and the fuzz
// seeds. Little-endian fields, names as uncompressed DNS labels unless a test
// writes its own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexo::test::cldap {

inline void put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// "a.b" -> 01 'a' 01 'b' 00; "" -> 00.
inline std::string dnsName(const std::string& name)
{
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(static_cast<char>(dot - start));
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out.push_back('\0');
    return out;
}

inline std::string utf16z(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        put16(out, c);
    put16(out, 0);
    return out;
}

struct SamLogonEx {
    uint32_t flags = 0x3f3fd;
    std::string guid = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    std::string forest = "vexolab.test";
    std::string domain = "vexolab.test";
    std::string hostName = "dc1.vexolab.test";
    std::string nbDomain = "VEXOLAB";
    std::string nbHostName = "DC1";
    std::string userName = "";
    std::string dcSite = "Default-First-Site-Name";
    std::string clientSite = "Default-First-Site-Name";
    bool withSockAddr = false;                  // NtVer 0x8 layout
    std::optional<std::string> nextClosestSite;  // NtVer 0x10 layout
    uint32_t ntVersion = 5;
    uint16_t lmNtToken = 0xffff;
    uint16_t lm20Token = 0xffff;

    std::string bytes() const
    {
        std::string out;
        put16(out, 23);
        put16(out, 0);
        put32(out, flags);
        out += guid;
        for (const std::string* name :
             {&forest, &domain, &hostName, &nbDomain, &nbHostName, &userName, &dcSite, &clientSite})
            out += dnsName(*name);
        if (withSockAddr) {
            out.push_back(16);
            // AF_INET, port 0, 10.77.0.10, 8 zero bytes.
            out += std::string("\x02\x00\x00\x00\x0a\x4d\x00\x0a", 8) + std::string(8, '\0');
        }
        if (nextClosestSite)
            out += dnsName(*nextClosestSite);
        put32(out, ntVersion);
        put16(out, lmNtToken);
        put16(out, lm20Token);
        return out;
    }
};

struct SamLogon {
    std::string nbHostName = "\\\\DC1";
    std::string userName = "";
    std::string nbDomain = "VEXOLAB";
    std::string guid = std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20", 16);
    std::string forest = "vexolab.test";
    std::string domain = "vexolab.test";
    std::string hostName = "dc1.vexolab.test";
    uint32_t flags = 0x1fd;
    uint32_t ntVersion = 3;

    std::string bytes() const
    {
        std::string out;
        put16(out, 19);
        out += utf16z(nbHostName) + utf16z(userName) + utf16z(nbDomain);
        out += guid + std::string(16, '\0');
        out += dnsName(forest) + dnsName(domain) + dnsName(hostName);
        out += std::string("\x0a\x4d\x00\x0a", 4);
        put32(out, flags);
        put32(out, ntVersion);
        put16(out, 0xffff);
        put16(out, 0xffff);
        return out;
    }
};

// BER (definite, short or two-byte lengths) of one element.
inline std::string ber(unsigned char tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<char>(n));
    } else if (n < 256) {
        out.push_back(static_cast<char>(0x81));
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(0x82));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out + content;
}

inline std::string berInt(int value)
{
    return ber(0x02, std::string(1, static_cast<char>(value)));
}

// SearchResultEntry for "" with one attribute (its values in order).
inline std::string searchEntry(int messageId, const std::string& attribute, const std::vector<std::string>& values,
                               const std::string& dn = "")
{
    std::string set;
    for (const auto& v : values)
        set += ber(0x04, v);
    const std::string attrs = ber(0x30, ber(0x30, ber(0x04, attribute) + ber(0x31, set)));
    return ber(0x30, berInt(messageId) + ber(0x64, ber(0x04, dn) + attrs));
}

inline std::string searchDone(int messageId, int resultCode = 0)
{
    return ber(0x30, berInt(messageId) + ber(0x65, ber(0x0a, std::string(1, static_cast<char>(resultCode)))
                                                       + ber(0x04, "") + ber(0x04, "")));
}

// The message ID of a request as libldap encodes it (30 len 02 01 id ...).
inline int requestMessageId(const std::string& request)
{
    std::size_t i = 1;
    if (request.size() < 2)
        return -1;
    unsigned char len = static_cast<unsigned char>(request[i++]);
    if (len & 0x80)
        i += len & 0x7f;
    if (i + 2 >= request.size() || request[i] != 0x02 || request[i + 1] != 1)
        return -1;
    return static_cast<unsigned char>(request[i + 2]);
}

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace vexo::test::cldap
