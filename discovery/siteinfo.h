// The LDAP ping: a connectionless base search of a domain controller's root
// entry for "netlogon", whose filter carries the NETLOGON request, and the
// decoding of the NETLOGON_SAM_LOGON_RESPONSE(_EX) it answers with.
// Channel "dns.siteinfo".
#pragma once

#include <cstdint>
#include <string>

namespace vexo {
class ADObject;
class NetBuf;
}

// The decoded answer; the caller zeroes it, the ping fills it in place.
struct NetLogonResponse {
    uint32_t opCode = 0;
    uint32_t flags = 0;
    uint8_t uuid[16] = {};
    std::string forest;
    std::string domain;
    std::string hostName;
    std::string nbDomain;
    std::string nbHostName;
    std::string userName;
    std::string siteName1;  // the controller's site
    std::string siteName2;  // the client's site
    std::string nextClosestSite;
    uint32_t version = 0;
    uint32_t lmToken = 0;
    uint32_t requestedNtVer = 0;

    // DS_* flag bits.
    bool isPDC() const noexcept { return flags & 0x1; }
    bool isGC() const noexcept { return flags & 0x4; }
    bool isLDAP() const noexcept { return flags & 0x8; }
    bool isDSRV() const noexcept { return flags & 0x10; }
    bool isKDC() const noexcept { return flags & 0x20; }
    bool isTimeServer() const noexcept { return flags & 0x40; }
    bool isClosestSite() const noexcept { return flags & 0x80; }
    bool isWritable() const noexcept { return flags & 0x100; }
    bool isGoodNTP() const noexcept { return flags & 0x200; }
    bool isGoodNDNC() const noexcept { return flags & 0x400; }
    bool isRODC() const noexcept { return flags & 0x800; }
    bool isWin2k12() const noexcept { return flags & 0x4000; }
    bool isWin2k12r2() const noexcept { return flags & 0x8000; }
};

// One ping request. Empty members are left out of the filter. aac,
// domainSid, domainGuid and ntVer are hex texts, two digits per byte in wire
// order; ntVer has exactly 8 digits.
class SiteInfo {
public:
    static constexpr const char* DEFAULT_NTVER = "06000000";
    static constexpr const char* ALTERNATE_NTVER = "06000001";

    std::string dnsDomain;
    std::string server;
    std::string host;
    std::string user;
    std::string aac;
    std::string domainSid;
    std::string domainGuid;
    std::string ntVer;

    // Replaces filter with the request filter; returns its NtVer value.
    uint32_t buildFilter(const std::string& defaultNtVer, std::string& filter) const;
    // Pings server with timeout seconds; true when an answer was decoded
    // into response. Never throws for a failed exchange or bad data.
    bool loadSiteInfo(NetLogonResponse& response, float timeout);

    // Decoders; they throw BadDataException / NetBufException on bad data.
    static void decodeNetLogon(vexo::ADObject& entry, NetLogonResponse& response);
    // decodeNetLogon over the raw attribute value.
    static void decodeNetLogonBytes(const std::string& value, NetLogonResponse& response);
    static void decodeSamResponseEx(NetLogonResponse& response, vexo::NetBuf& buffer);
    static void decodeSamResponse(NetLogonResponse& response, vexo::NetBuf& buffer);
    static std::string getRFC1035String(vexo::NetBuf& buffer);
};

// Pings one controller; domain may be empty.
bool querySiteInfo(const std::string& domain, const std::string& server, NetLogonResponse& response,
                   float timeout);

// One zero-terminated UTF-16 string, each unit narrowed to its low byte.
std::string getUnicodeString(vexo::NetBuf& buffer);

// The preferred site configured for forest ("agentrix.preferred.site.<forest>"
// over "agentrix.preferred.site"), or empty.
std::string getSiteOverride(const std::string& forest);
