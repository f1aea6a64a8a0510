// NetLogon's domain queries: DsrGetDcNameEx2, NetrLogonGetDomainInfo and
// NetrEnumerateTrustedDomainsEx.
#include <cstring>
#include <ctime>
#include <vector>

#include "msrpc/netlogon.h"
#include "msrpc/netlogon_wire.h"
#include "msrpc/rpcerror.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/w2s.h"

namespace vexo {

using netlogon::diagChannel;

namespace {

// The fixed referents and filler of NetrLogonGetDomainInfo.
constexpr uint32_t kFiller = 0x008FF0C4;
constexpr uint32_t kFillerTime = 0x00000200;
constexpr uint32_t kWorkstationInfo = 0x00020004;
constexpr uint32_t kDnsHostName = 0x00020008;
constexpr uint32_t kSiteName = 0x0002000C;
constexpr uint32_t kOsVersion = 0x00020010;
constexpr uint16_t kOsVersionSize = 0x011C;
constexpr uint32_t kOsVersionUnits = 142;
constexpr size_t kCsdBytes = 256;
constexpr size_t kCsdUnits = 127;
constexpr uint32_t kTrustEntry = 44;
constexpr uint32_t kDcInfoFixed = 48;

const char* pointeeOrNull(const std::string* text) { return text != nullptr ? text->c_str() : "NULL"; }

std::string readString(NetBuf& r, uint32_t base, uint32_t& deferred)
{
    return netlogon::withoutTerminator(r.getNdrUnicodeStringPointer(base, deferred, true));
}

// A counted UTF-16 array without terminator.
void putCountedUnicode(NetBuf& buf, const std::string& text)
{
    const UString units = A2UString(text.c_str(), 2);
    buf.putUint32(static_cast<uint32_t>(units.size()));
    buf.putUint32(0);
    buf.putUint32(static_cast<uint32_t>(units.size()));
    buf.putUnicodeUnits(units.c_str(), static_cast<uint32_t>(units.size()));
}

}  // namespace

uint32_t NetLogon::getDcNameEx2(const std::string& server, const std::string& domain, const std::string* site,
                                uint32_t flags, DomainControllerInfo& info)
{
    VEXO_LOG(diagChannel(), Logger::DIAG, "I:dsrGetDcName: server=%s domain=%s site=%s flags=0x%x", server.c_str(),
             domain.c_str(), pointeeOrNull(site), flags);
    m_request.reset();
    m_response.reset();
    netlogon::putUniqueString(m_request, server);
    m_request.putUint32(0);  // AccountName
    m_request.putUint32(0);  // AllowableAccountControlBits
    netlogon::putUniqueString(m_request, domain);
    m_request.putUint32(0);  // DomainGuid
    if (site != nullptr)
        netlogon::putUniqueString(m_request, *site);
    else
        m_request.putUint32(0);
    m_request.putUint32(flags);
    m_request.setCursor(0);
    transaction(OP_GET_DC_NAME_EX2, m_request, m_response);
    const uint32_t status = replyStatus(m_response, 0, "NetLogon::getDcNameEx2");
    if (status == 0) {
        DomainControllerInfo read;
        netlogon::parseReply("NetLogon::getDcNameEx2", [&] {
            NetBuf& r = m_response;
            if (r.getUint32() == 0)
                netlogon::malformedReply(__FILE__, __LINE__, "NetLogon::getDcNameEx2");
            const uint32_t base = r.cursorOffset();
            uint32_t deferred = kDcInfoFixed;
            read.domainControllerName = readString(r, base, deferred);
            read.domainControllerAddress = readString(r, base, deferred);
            read.addressType = r.getUint32();
            read.domainGuid = r.getGuid();
            read.domainName = readString(r, base, deferred);
            read.dnsForestName = readString(r, base, deferred);
            read.flags = r.getUint32();
            read.dcSiteName = readString(r, base, deferred);
            read.clientSiteName = readString(r, base, deferred);
            return 0;
        });
        info = read;
        VEXO_LOG(diagChannel(), Logger::DIAG,
                 "dsrGetDcName: server=%s addr=%s addrType=%d guid=%s domain=%s forest=%s dcSite=%s clientSite=%s "
                 "flags=0x%x",
                 info.domainControllerName.c_str(), info.domainControllerAddress.c_str(),
                 static_cast<int>(info.addressType), guidToString(info.domainGuid).c_str(), info.domainName.c_str(),
                 info.dnsForestName.c_str(), info.dcSiteName.c_str(), info.clientSiteName.c_str(), info.flags);
    }
    VEXO_LOG(diagChannel(), Logger::DIAG, "dsrGetDcName returns 0x%x: %s", status, errorCodeText(status));
    return status;
}

uint32_t NetLogon::getDomainInfo(const WorkstationInfo& info)
{
    VEXO_LOG(diagChannel(), Logger::DIAG, "%s", "I:getDomainInfo");
    m_request.reset();
    m_response.reset();
    NetBuf& r = m_request;
    netlogon::putString(r, m_logonServer, true);
    netlogon::putUniqueString(r, m_computerName);
    const Authenticator authenticator = makeAuthenticator();
    r.putData(authenticator.credential.data(), 8);
    r.putUint32(authenticator.timestamp);
    r.putUint32(kFiller);
    r.putUint32(kFiller);
    r.putUint32(kFillerTime);
    r.putUint32(1);  // Level
    r.putUint32(1);  // WkstaBuffer switch
    r.putUint32(kWorkstationInfo);
    r.putUint32(0);  // LsaPolicy size
    r.putUint32(0);  // LsaPolicy pointer
    r.putUint32(kDnsHostName);
    r.putUint32(kSiteName);
    r.putFill(0, 16);  // Dummy1-4
    r.putUint16(kOsVersionSize);
    r.putUint16(kOsVersionSize);
    r.putUint32(kOsVersion);
    // OsName takes the first counted referent; the fixed ones above do not
    // advance the counter.
    r.referentCounter() = NetBuf::FIRST_REFERENT;
    r.putNdrUnicodeStringHeader(&info.osName, 2);
    r.putFill(0, 16);  // DummyString3, DummyString4
    r.putUint32(3);    // WorkstationFlags
    r.putFill(0, 12);  // KerberosSupportedEncryptionTypes, DummyLong3, DummyLong4
    netlogon::putString(r, info.dnsHostName, true);
    netlogon::putString(r, info.siteName, true);
    r.putUint32(kOsVersionUnits);
    r.putUint32(0);
    r.putUint32(kOsVersionUnits);
    r.putUint32(kOsVersionSize);
    r.putUint32(info.majorVersion);
    r.putUint32(info.minorVersion);
    r.putUint32(info.buildNumber);
    r.putUint32(info.platformId);
    UString csd = A2UString(info.csdVersion.c_str(), 2);
    if (csd.size() > kCsdUnits)
        csd.resize(kCsdUnits);
    r.putUnicodeUnits(csd.c_str(), static_cast<uint32_t>(csd.size()));
    r.putFill(0, kCsdBytes - 2 * csd.size());
    r.putUint16(info.servicePackMajor);
    r.putUint16(info.servicePackMinor);
    r.putUint16(info.suiteMask);
    r.putUint8(info.productType);
    r.putUint8(info.reserved);
    putCountedUnicode(r, info.osName);
    r.setCursor(0);
    transaction(OP_GET_DOMAIN_INFO, m_request, m_response);
    const uint32_t status = replyStatus(m_response, 0, "NetLogon::getDomainInfo");
    if (status == 0) {
        const uint32_t at = m_response.cursorOffset();
        if (m_response.size() < at + 12 + 4)
            netlogon::malformedReply(__FILE__, __LINE__, "NetLogon::getDomainInfo");
        checkReturnAuthenticator(std::string(reinterpret_cast<const char*>(m_response.start()) + at, 8),
                                 "NetLogon::getDomainInfo");
    }
    return status;
}

uint32_t NetLogon::getDomainTrusts(const std::string& server, ADObjectList& trusts)
{
    VEXO_LOG(diagChannel(), Logger::DIAG, "%s", "I:getDomainTrusts");
    m_request.reset();
    m_response.reset();
    netlogon::putUniqueString(m_request, server);
    m_request.setCursor(0);
    transaction(OP_ENUM_TRUSTS_EX, m_request, m_response);
    const uint32_t status = replyStatus(m_response, 0, "NetLogon::getDomainTrusts");
    if (status != 0)
        return status;
    std::vector<ADObject> found;
    netlogon::parseReply("NetLogon::getDomainTrusts", [&] {
        NetBuf& r = m_response;
        const uint32_t count = r.getUint32();
        r.getUint32();  // Domains referent
        r.getUint32();  // maximum count
        const uint64_t left = r.size() - r.cursorOffset();
        if (static_cast<uint64_t>(kTrustEntry) * count > left)
            raiseRpc(__FILE__, __LINE__, BAD_REPLY, "NetLogon::getDomainTrusts - bad DomainCount %u", count);
        const uint32_t base = r.cursorOffset();
        uint32_t deferred = kTrustEntry * count;
        for (uint32_t i = 0; i < count; ++i) {
            ADObject trust;
            trust.setAcquired(static_cast<int64_t>(std::time(nullptr)));
            const std::string netbios = readString(r, base, deferred);
            const std::string dns = readString(r, base, deferred);
            const uint32_t flags = r.getUint32();
            const uint32_t parent = r.getUint32();
            const uint32_t type = r.getUint32();
            const uint32_t attributes = r.getUint32();
            const SID sid = r.getNdrSidPointer(base, deferred, true);
            const GuidBytes guid = r.getGuid();
            if (!netbios.empty())
                trust["nETBIOSName"] = netbios;
            if (!dns.empty())
                trust["_dn"] = dns;
            trust["_msrpcTrustFlags"] = flags;
            trust["_msrpcParentIndex"] = parent;
            trust["trustType"] = type;
            trust["trustAttributes"] = attributes;
            trust["cn"] = dns;
            trust["flatName"] = netbios;
            if (!sid.isNull())
                trust.setSID(sid.toString());
            trust.setGuid(Guid(guid));
            found.push_back(trust);
        }
        return 0;
    });
    for (ADObject& trust : found)
        trusts->push_back(trust);
    return 0;
}

}  // namespace vexo
