// Decoding of the NETLOGON answer of an LDAP ping: opcode 23
// (NETLOGON_SAM_LOGON_RESPONSE_EX) and opcode 19 (NETLOGON_SAM_LOGON_RESPONSE),
// their compressed DNS names and UTF-16 strings.
#include "discovery/siteinfo.h"

#include "wire/guid.h"
#include "adobject/adobject.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "discovery/siteinfo_channel.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace {

constexpr uint32_t kOpSamResponse = 19;
constexpr uint32_t kOpSamResponseEx = 23;
constexpr uint32_t kNtVer5exWithIp = 0x8;
constexpr uint32_t kNtVerWithClosestSite = 0x10;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;
// Compression pointers followed for one name, at most.
constexpr int kMaxPointers = 10;

[[noreturn]] void badOpcode(uint32_t opCode)
{
    throw vexo::BadDataException(
        __FILE__, __LINE__, vexo::stringPrintf("Do not know how to parse this opcode %0x structure", opCode), -1);
}

// One name at the cursor; pointers counts the pointers followed so far.
std::string readName(vexo::NetBuf& buffer, int pointers)
{
    std::string name;
    for (;;) {
        const uint32_t here = buffer.cursorOffset();
        const uint8_t length = buffer.getUint8();
        if (length == 0)
            break;
        if ((length & 0xC0) == 0xC0) {
            const uint32_t offset = (static_cast<uint32_t>(length & 0x3F) << 8) | buffer.getUint8();
            if (offset >= buffer.size())
                throw vexo::NetBufException(__FILE__, __LINE__,
                                            "SiteInfo::getRFC1035String - Attempt to access past end of data", 3);
            // Only backward pointers, and few of them: a loop cannot recurse.
            if (offset >= here || pointers >= kMaxPointers)
                throw vexo::BadDataException(__FILE__, __LINE__,
                                             "SiteInfo::getRFC1035String - compression pointer loop", 0);
            const uint32_t resume = buffer.cursorOffset();
            buffer.setCursor(offset);
            const std::string rest = readName(buffer, pointers + 1);
            buffer.setCursor(resume);
            if (!name.empty())
                name += ".";
            name += rest;
            break;
        }
        const std::string label = buffer.getBytes(length);
        if (length > kMaxLabel)
            throw vexo::BadDataException(
                __FILE__, __LINE__,
                vexo::stringPrintf("the length(%d) of label '%s' exceeds the DNS label size limit", length,
                                   label.c_str()),
                0);
        if (!name.empty())
            name += ".";
        name += label;
    }
    name = vexo::trim(name);
    if (name.size() > kMaxName)
        throw vexo::BadDataException(
            __FILE__, __LINE__,
            vexo::stringPrintf("the length(%d) of name '%s' exceeds the DNS name size limit",
                               static_cast<int>(name.size()), name.c_str()),
            0);
    return name;
}

void readGuid(vexo::NetBuf& buffer, uint8_t (&out)[16])
{
    const std::string bytes = buffer.getBytes(16);
    for (std::size_t i = 0; i < 16; ++i)
        out[i] = static_cast<uint8_t>(bytes[i]);
}

const char* truth(bool value)
{
    return value ? "true" : "false";
}

void dumpResponse(const NetLogonResponse& r)
{
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::detail::kSiteInfoChannel);
    if (!logger)
        return;
    using L = vexo::Logger;
    VEXO_LOG(logger, L::TRACE, "SiteInfo::decodeNetLogon...");
    VEXO_LOG(logger, L::TRACE, "NetLogon OpCode = %d", static_cast<int>(r.opCode));
    VEXO_LOG(logger, L::TRACE, "flags = %d", static_cast<int>(r.flags));
    if (logger->isLevelEnabled(L::TRACE)) {
        vexo::GuidBytes guid;
        for (std::size_t i = 0; i < 16; ++i)
            guid.b[i] = r.uuid[i];
        VEXO_LOG(logger, L::TRACE, "uuid = %s", vexo::guidToHex(guid).c_str());
    }
    VEXO_LOG(logger, L::DEBUG, "forest = %s", r.forest.c_str());
    VEXO_LOG(logger, L::DEBUG, "domain = %s", r.domain.c_str());
    VEXO_LOG(logger, L::DEBUG, "hostName = %s", r.hostName.c_str());
    VEXO_LOG(logger, L::TRACE, "nbDomain = %s", r.nbDomain.c_str());
    VEXO_LOG(logger, L::TRACE, "nbHostName = %s", r.nbHostName.c_str());
    VEXO_LOG(logger, L::TRACE, "userName = %s", r.userName.c_str());
    VEXO_LOG(logger, L::DEBUG, "siteName1 (DC Site) = %s", r.siteName1.c_str());
    VEXO_LOG(logger, L::DEBUG, "siteName2 (Client Site) = %s", r.siteName2.c_str());
    VEXO_LOG(logger, L::TRACE, "version = %0x", r.version);
    VEXO_LOG(logger, L::TRACE, "isGoodNDNC = %s", truth(r.isGoodNDNC()));
    VEXO_LOG(logger, L::TRACE, "isGoodNTP = %s", truth(r.isGoodNTP()));
    VEXO_LOG(logger, L::DEBUG, "isWritable = %s", truth(r.isWritable()));
    VEXO_LOG(logger, L::DEBUG, "isRODC = %s", truth(r.isRODC()));
    VEXO_LOG(logger, L::DEBUG, "isClosestSite = %s", truth(r.isClosestSite()));
    VEXO_LOG(logger, L::DEBUG, "isTimeServer = %s", truth(r.isTimeServer()));
    VEXO_LOG(logger, L::DEBUG, "isKDC = %s", truth(r.isKDC()));
    VEXO_LOG(logger, L::DEBUG, "isDSRV = %s", truth(r.isDSRV()));
    VEXO_LOG(logger, L::DEBUG, "isLDAP = %s", truth(r.isLDAP()));
    VEXO_LOG(logger, L::DEBUG, "isGC = %s", truth(r.isGC()));
    VEXO_LOG(logger, L::DEBUG, "isPDC = %s", truth(r.isPDC()));
    VEXO_LOG(logger, L::DEBUG, "isWin2k12 = %s", truth(r.isWin2k12()));
    VEXO_LOG(logger, L::DEBUG, "isWin2k12r2 = %s", truth(r.isWin2k12r2()));
}

}  // namespace

std::string getUnicodeString(vexo::NetBuf& buffer)
{
    std::string text;
    for (uint16_t unit = buffer.getUint16(); unit != 0; unit = buffer.getUint16())
        text.push_back(static_cast<char>(unit & 0xFF));
    return text;
}

std::string SiteInfo::getRFC1035String(vexo::NetBuf& buffer)
{
    return readName(buffer, 0);
}

void SiteInfo::decodeSamResponseEx(NetLogonResponse& response, vexo::NetBuf& buffer)
{
    if (response.opCode != kOpSamResponseEx)
        badOpcode(response.opCode);
    buffer.getUint16();  // Sbz
    response.flags = buffer.getUint32();
    readGuid(buffer, response.uuid);
    response.forest = getRFC1035String(buffer);
    response.domain = getRFC1035String(buffer);
    response.hostName = getRFC1035String(buffer);
    response.nbDomain = getRFC1035String(buffer);
    response.nbHostName = getRFC1035String(buffer);
    response.userName = getRFC1035String(buffer);
    response.siteName1 = getRFC1035String(buffer);
    response.siteName2 = getRFC1035String(buffer);
    if ((response.requestedNtVer & kNtVer5exWithIp) != 0) {
        buffer.getUint8();     // DcSockAddrSize: the address is 16 bytes whatever it says
        buffer.getBytes(16);   // DcSockAddr
    }
    if ((response.requestedNtVer & kNtVerWithClosestSite) != 0) {
        if (buffer.size() - buffer.cursorOffset() > 8)
            response.nextClosestSite = getRFC1035String(buffer);
        else
            VEXO_LOG(vexo::getLogger(vexo::detail::kSiteInfoChannel), vexo::Logger::DEBUG,
                     "Requested the next closest site, but not included in response!");
    }
    response.version = buffer.getUint32();
    response.lmToken = buffer.getUint32();
}

void SiteInfo::decodeSamResponse(NetLogonResponse& response, vexo::NetBuf& buffer)
{
    if (response.opCode != kOpSamResponse)
        badOpcode(response.opCode);
    response.nbHostName = getUnicodeString(buffer);
    response.userName = getUnicodeString(buffer);
    response.nbDomain = getUnicodeString(buffer);
    readGuid(buffer, response.uuid);
    buffer.getBytes(16);  // NullGuid
    response.forest = getRFC1035String(buffer);
    response.domain = getRFC1035String(buffer);
    response.hostName = getRFC1035String(buffer);
    buffer.getUint32();  // DcIpAddress
    response.flags = buffer.getUint32();
    response.version = buffer.getUint32();
    response.lmToken = buffer.getUint32();
}

void SiteInfo::decodeNetLogonBytes(const std::string& value, NetLogonResponse& response)
{
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::detail::kSiteInfoChannel);
    if (logger)
        logger->hexData(vexo::Logger::TRACE, "LDAP Ping Response", value.data(), value.size());

    vexo::NetBuf buffer;
    buffer.setByteOrder(1);
    buffer.putData(value.data(), value.size());
    buffer.setCursor(0);
    response.opCode = buffer.getUint16();
    if (response.opCode == kOpSamResponse)
        decodeSamResponse(response, buffer);
    else if (response.opCode == kOpSamResponseEx)
        decodeSamResponseEx(response, buffer);
    else
        badOpcode(response.opCode);
    dumpResponse(response);

    const std::string site = getSiteOverride(response.forest);
    if (!site.empty()) {
        if (site == response.siteName1)
            response.flags |= 0x80;
        else
            response.flags &= ~0x80u;
    }
}

void SiteInfo::decodeNetLogon(vexo::ADObject& entry, NetLogonResponse& response)
{
    const std::string value = entry["netlogon"];
    decodeNetLogonBytes(value, response);
}
