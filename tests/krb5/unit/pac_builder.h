// Hand-built PACs for the decoder's tests: the NDR user record (PAC or NTLM
// layout), the PAC container, PAC_SIGNATURE_DATA and the DER of an
// AD-IF-RELEVANT element, each with knobs that break one rule at a time.
#pragma once

#include "wire/sid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

// Little-endian bytes with NDR alignment counted from the first byte.
struct LeBytes {
    std::string b;
    void u8(uint8_t v) { b.push_back(static_cast<char>(v)); }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void raw(const std::string& bytes) { b += bytes; }
    void align(std::size_t n)
    {
        while (b.size() % n != 0)
            u8(0);
    }
};

struct PacSidEntry {
    std::string sid;
    uint32_t attributes = 7;
};

// What one KERB_VALIDATION_INFO (or NETLOGON validation information) holds.
// A string or SID that is absent is a null pointer.
struct LogonRecord {
    bool ntlm = false;
    int64_t times[6] = {};
    // EffectiveName, FullName, LogonScript, ProfilePath, HomeDirectory,
    // HomeDirectoryDrive, LogonServer, LogonDomainName.
    std::optional<std::u16string> strings[8];
    uint16_t logonCount = 0;
    uint16_t badPasswordCount = 0;
    uint32_t userId = 0;
    uint32_t primaryGroupId = 0;
    std::vector<std::pair<uint32_t, uint32_t>> groups;
    bool groupPointer = false;
    std::optional<uint32_t> groupCount;
    uint32_t userFlags = 0;
    std::string sessionKey = std::string(16, '\0');
    std::string lmKey = std::string(8, '\0');
    std::string domainSid;
    uint32_t userAccountControl = 0;
    std::vector<PacSidEntry> extraSids;
    bool extraPointer = false;
    std::optional<uint32_t> sidCount;
    std::optional<uint32_t> extraMaxCount;
    std::string resourceDomainSid;
    std::vector<std::pair<uint32_t, uint32_t>> resourceGroups;
    bool resourcePointer = false;
    std::optional<uint32_t> resourceGroupCount;
    std::optional<uint32_t> resourceMaxCount;
};

inline std::string sidBytes(const std::string& text)
{
    return SID(text).getBinary();
}

inline std::string buildLogonInfo(const LogonRecord& s)
{
    LeBytes f;  // fixed part
    LeBytes d;  // deferred bodies, aligned from their own start
    uint32_t referent = 0x20004;
    auto pointer = [&](bool present) { f.u32(present ? (referent += 4) : 0); };
    auto string = [&](const std::optional<std::u16string>& text) {
        const uint16_t bytes = text ? static_cast<uint16_t>(text->size() * 2) : 0;
        f.u16(bytes);
        f.u16(bytes);
        pointer(text.has_value());
        if (!text)
            return;
        d.align(4);
        d.u32(static_cast<uint32_t>(text->size()));
        d.u32(0);
        d.u32(static_cast<uint32_t>(text->size()));
        for (char16_t c : *text)
            d.u16(static_cast<uint16_t>(c));
    };
    auto sidBody = [&](const std::string& text) {
        const std::string bin = sidBytes(text);
        d.align(4);
        d.u32(static_cast<uint8_t>(bin[1]));
        d.raw(bin);
    };
    auto rids = [&](const std::vector<std::pair<uint32_t, uint32_t>>& list, std::optional<uint32_t> maxCount) {
        d.align(4);
        d.u32(maxCount.value_or(static_cast<uint32_t>(list.size())));
        for (const auto& [rid, attributes] : list) {
            d.u32(rid);
            d.u32(attributes);
        }
    };

    for (int64_t t : s.times)
        f.u64(static_cast<uint64_t>(t));
    for (int i = 0; i < 6; ++i)
        string(s.strings[i]);
    f.u16(s.logonCount);
    f.u16(s.badPasswordCount);
    f.u32(s.userId);
    f.u32(s.primaryGroupId);
    f.u32(s.groupCount.value_or(static_cast<uint32_t>(s.groups.size())));
    const bool groupPointer = s.groupPointer || !s.groups.empty();
    pointer(groupPointer);
    if (groupPointer)
        rids(s.groups, std::nullopt);
    f.u32(s.userFlags);
    f.raw(s.sessionKey);
    string(s.strings[6]);
    string(s.strings[7]);
    pointer(!s.domainSid.empty());
    if (!s.domainSid.empty())
        sidBody(s.domainSid);
    f.raw(s.lmKey);  // Reserved1 / the first ExpansionRoom words
    f.u32(s.userAccountControl);
    for (int i = 0; i < 7; ++i)
        f.u32(0);
    const uint32_t sidCount = s.sidCount.value_or(static_cast<uint32_t>(s.extraSids.size()));
    f.u32(sidCount);
    const bool extraPointer = s.extraPointer || !s.extraSids.empty();
    pointer(extraPointer);
    if (extraPointer) {
        d.align(4);
        d.u32(s.extraMaxCount.value_or(sidCount));
        for (const PacSidEntry& e : s.extraSids) {
            d.u32(referent += 4);
            d.u32(e.attributes);
        }
        for (const PacSidEntry& e : s.extraSids)
            sidBody(e.sid);
    }
    if (!s.ntlm) {
        pointer(!s.resourceDomainSid.empty());
        if (!s.resourceDomainSid.empty())
            sidBody(s.resourceDomainSid);
        f.u32(s.resourceGroupCount.value_or(static_cast<uint32_t>(s.resourceGroups.size())));
        const bool resourcePointer = s.resourcePointer || !s.resourceGroups.empty();
        pointer(resourcePointer);
        if (resourcePointer)
            rids(s.resourceGroups, s.resourceMaxCount);
    }

    LeBytes out;
    if (s.ntlm) {
        out.raw(std::string(24, '\x5a'));
    } else {
        // Type-serialisation header, private header, top-level referent.
        out.raw(std::string("\x01\x10\x08\x00\xcc\xcc\xcc\xcc", 8));
        out.u32(static_cast<uint32_t>(f.b.size() + d.b.size() + 4));
        out.u32(0);
        out.u32(0x20000);
    }
    out.raw(f.b);
    out.raw(d.b);
    return out.b;
}

inline std::string buildSignature(int32_t type, const std::string& checksum, std::optional<uint16_t> rodc = {})
{
    LeBytes b;
    b.u32(static_cast<uint32_t>(type));
    b.raw(checksum);
    if (rodc)
        b.u16(*rodc);
    return b.b;
}

struct PacEntry {
    PacEntry(uint32_t t, std::string d, std::optional<uint64_t> o = std::nullopt, std::optional<uint32_t> n = std::nullopt)
        : type(t), data(std::move(d)), offset(o), size(n)
    {
    }
    uint32_t type = 0;
    std::string data;
    std::optional<uint64_t> offset;  // replaces the true offset
    std::optional<uint32_t> size;    // replaces the true size
};

// PACTYPE, its entries, then each buffer at an 8-byte boundary.
inline std::string buildPac(const std::vector<PacEntry>& entries, uint32_t version = 0)
{
    LeBytes head;
    head.u32(static_cast<uint32_t>(entries.size()));
    head.u32(version);
    std::string body;
    uint64_t at = 8 + 16 * entries.size();
    for (const PacEntry& e : entries) {
        head.u32(e.type);
        head.u32(e.size.value_or(static_cast<uint32_t>(e.data.size())));
        head.u64(e.offset.value_or(at));
        std::string padded = e.data;
        padded.resize((padded.size() + 7) / 8 * 8, '\0');
        body += padded;
        at += padded.size();
    }
    return head.b + body;
}

inline std::string derLength(std::size_t n)
{
    if (n < 0x80)
        return std::string(1, static_cast<char>(n));
    std::string bytes;
    for (std::size_t v = n; v != 0; v >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

inline std::string der(uint8_t tag, const std::string& content)
{
    return std::string(1, static_cast<char>(tag)) + derLength(content.size()) + content;
}

// AuthorizationData ::= SEQUENCE OF SEQUENCE { ad-type [0] INTEGER,
// ad-data [1] OCTET STRING }, one element around the PAC.
inline std::string wrapAuthData(const std::string& pac, const std::string& adTypeInteger = std::string("\x02\x01\x80", 3))
{
    return der(0x30, der(0x30, der(0xA0, adTypeInteger) + der(0xA1, der(0x04, pac))));
}

}  // namespace vexo::test
