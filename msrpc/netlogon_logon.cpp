// NetLogon's logons: NetrLogonSamLogon(Ex) with network and generic logon
// information, the payload encryption helpers and SamLogonParams.
#include <cstring>

#include "crypto/kcrypt.h"
#include "msrpc/netlogon.h"
#include "msrpc/netlogon_wire.h"
#include "msrpc/rpcerror.h"
#include "msrpc/rpcsec.h"
#include "msrpc/schannel.h"
#include "runtime/log.h"
#include "msrpc/wipe_bytes.h"

namespace vexo {

using netlogon::channel;
using netlogon::diagChannel;

namespace {

constexpr uint16_t kGenericValidation = 5;
constexpr uint16_t kSamInfo2Validation = 3;
// NetrLogonSamLogon reply: return authenticator (referent, credential,
// timestamp) and the validation union's header.
constexpr uint32_t kReturnAuthenticator = 16;
constexpr uint32_t kUnionHeader = 8;
// UserSessionKey inside NETLOGON_VALIDATION_SAM_INFO2.
constexpr uint32_t kUserSessionKey = 120;

void traceLogonSize(const char* format, const void* buffer, uint64_t size, const uint32_t* status)
{
    const LoggerPtr trace = Logger::GetThreadPrivateLogger("net.trace");
    if (!trace || !trace->isLevelEnabled(Logger::TRACE))
        return;
    if (status != nullptr)
        trace->log(Logger::TRACE, __FILE__, __LINE__, "samLogon", format, buffer, static_cast<unsigned long>(size),
                   *status);
    else
        trace->log(Logger::TRACE, __FILE__, __LINE__, "samLogon", format, buffer, static_cast<unsigned long>(size));
}

// An RPC_UNICODE_STRING's body, zero-padded to 4.
void putBody(NetBuf& r, const std::string& text, uint32_t header)
{
    r.putNdrUnicodeStringAt(&text, header, false);
    netlogon::pad(r, 4);
}

}  // namespace

void NetLogon::putLogonInformation(const LogonLevelInfo& info)
{
    NetBuf& r = m_request;
    r.putUint16(static_cast<uint16_t>(info.level));  // the union's switch
    netlogon::pad(r, 4);
    int32_t& referent = r.referentCounter();
    r.putUint32(static_cast<uint32_t>(referent));
    referent += 4;
    const uint32_t domainHeader = r.putNdrUnicodeStringHeader(&info.logonDomainName, 2);
    r.putUint32(info.parameterControl);
    if (info.level == LogonLevelInfo::NETWORK)
        r.putFill(0x55, 8);
    else
        r.putFill(0, 8);
    const uint32_t userHeader = r.putNdrUnicodeStringHeader(&info.userName, 2);
    const uint32_t workstationHeader = r.putNdrUnicodeStringHeader(&info.workstation, 2);
    if (info.level == LogonLevelInfo::NETWORK) {
        std::string challenge = info.lmChallenge;
        challenge.resize(8, '\0');
        r.putData(challenge.data(), 8);
        detail::wipeBytes(challenge);
        const uint16_t ntLength = static_cast<uint16_t>(info.ntResponse.size());
        r.putUint16(ntLength);
        r.putUint16(ntLength);
        if (ntLength != 0) {
            r.putUint32(static_cast<uint32_t>(referent));
            referent += 4;
        } else {
            r.putUint32(0);
        }
        r.putUint16(0);
        r.putUint16(0);
        r.putUint32(0);
        putBody(r, info.logonDomainName, domainHeader);
        putBody(r, info.userName, userHeader);
        putBody(r, info.workstation, workstationHeader);
        if (ntLength != 0)
            r.putNdrConformantVaryingBytes(info.ntResponse.data(), ntLength, false);
    } else {
        const uint32_t packageHeader = r.putNdrUnicodeStringHeader(&info.packageName, 2);
        r.putUint32(info.dataLength);
        r.putUint32(static_cast<uint32_t>(referent));
        referent += 4;
        putBody(r, info.logonDomainName, domainHeader);
        putBody(r, info.userName, userHeader);
        putBody(r, info.workstation, workstationHeader);
        putBody(r, info.packageName, packageHeader);
        r.putUint32(info.dataLength);
        if (!info.logonData.empty())
            r.putData(info.logonData.data(), info.logonData.size());
    }
    netlogon::pad(r, 2);
}

uint32_t NetLogon::runSamLogon(const LogonLevelInfo& info, uint16_t validationLevel, bool ex)
{
    if (info.ntResponse.size() > 0xFFFF || info.logonData.size() != info.dataLength)
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "NetLogon::samLogon - bad logon information");
    m_request.reset();
    m_response.reset();
    m_request.setSensitive(true);
    m_response.setSensitive(true);
    netlogon::putUniqueString(m_request, m_logonServer);
    // The Ex call's LogonLevel, a 16-bit value, follows the name at once.
    netlogon::putUniqueString(m_request, m_computerName, ex ? 2 : 4);
    Authenticator authenticator;
    if (!ex) {
        int32_t& referent = m_request.referentCounter();
        authenticator = makeAuthenticator();
        m_request.putUint32(static_cast<uint32_t>(referent));
        referent += 4;
        m_request.putData(authenticator.credential.data(), 8);
        m_request.putUint32(authenticator.timestamp);
        m_request.putUint32(static_cast<uint32_t>(referent));
        referent += 4;
        m_request.putFill(0, 12);
    }
    m_request.putUint16(static_cast<uint16_t>(info.level));
    putLogonInformation(info);
    m_request.putUint16(validationLevel);
    if (ex) {
        netlogon::pad(m_request, 4);
        m_request.putUint32(0);
    }
    m_request.setCursor(0);
    traceLogonSize(ex ? "%p NetLogon::samLogonEx sendSize=%lu" : "%p NetLogon::samLogon sendSize=%lu", &m_request,
                   m_request.size(), nullptr);
    transaction(ex ? OP_SAM_LOGON_EX : OP_SAM_LOGON, m_request, m_response);
    const char* operation = ex ? "NetLogon::samLogonEx" : "NetLogon::samLogon";
    const uint32_t status = replyStatus(m_response, 0, operation);
    traceLogonSize(
        ex ? "%p NetLogon::samLogonEx recvSize=%lu ntStatus=0x%x" : "%p NetLogon::samLogon recvSize=%lu ntStatus=ox%x",
        &m_response, m_response.size(), &status);
    if (!ex && status == 0) {
        const uint32_t at = m_response.cursorOffset();
        if (m_response.size() < at + kReturnAuthenticator + 4)
            netlogon::malformedReply(__FILE__, __LINE__, operation);
        const std::string credential(reinterpret_cast<const char*>(m_response.start()) + at + 4, 8);
        checkReturnAuthenticator(credential, operation);
    }
    return status;
}

uint32_t NetLogon::samLogon(const LogonLevelInfo& info, uint16_t validationLevel)
{
    return runSamLogon(info, validationLevel, false);
}

uint32_t NetLogon::samLogonEx(const LogonLevelInfo& info, uint16_t validationLevel)
{
    return runSamLogon(info, validationLevel, true);
}

uint32_t NetLogon::samLogonGenericInfo(const std::string& package, const std::string& domain,
                                       const std::string& data, std::string& validation)
{
    if (package != "Kerberos" && package != "WDigest")
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER,
                 "NetLogon::samLogonGenericInfo, invalid package name: %s", package.c_str());
    VEXO_LOG(diagChannel(), Logger::DIAG, "samLogonGenericInfo - packageName=%s domain=%s ", package.c_str(),
             domain.c_str());
    if (data.size() > UINT32_MAX)
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "NetLogon::samLogonGenericInfo - data too large");
    LogonLevelInfo info;
    info.level = LogonLevelInfo::GENERIC;
    info.logonDomainName = domain;
    info.packageName = package;
    info.dataLength = static_cast<uint32_t>(data.size());
    info.logonData = data;
    const bool ex = m_rpcSec && m_rpcSec->getRpcSecType() == RpcSec::AUTH_NETLOGON;
    const uint32_t status = ex ? samLogonEx(info, kGenericValidation) : samLogon(info, kGenericValidation);
    if (status != 0)
        return status;
    uint32_t extraFlags = 0;
    uint8_t authoritative = 0;
    netlogon::parseReply("NetLogon::samLogonGenericInfo", [&] {
        NetBuf& r = m_response;
        if (!ex)
            r.getBytes(kReturnAuthenticator);
        const uint16_t level = r.getUint16();
        if (level != kGenericValidation)
            raiseRpc(__FILE__, __LINE__, 13,
                     "NetLogon::samLogonGenericInfo, invalid validation level %d  returned when validating package  "
                     "%s",
                     level, package.c_str());
        r.align(4);
        r.getUint32();
        const uint32_t length = r.getUint32();
        r.getUint32();
        validation.clear();
        if (length != 0) {
            const uint32_t count = r.getUint32();
            if (count > r.size() - r.cursorOffset())
                netlogon::malformedReply(__FILE__, __LINE__, "NetLogon::samLogonGenericInfo");
            validation = r.getBytes(count);
            r.align(4);
        }
        authoritative = r.getUint8();
        r.align(4);
        if (ex)
            extraFlags = r.getUint32();
        return 0;
    });
    VEXO_LOG(channel(), Logger::DEBUG,
             "NetLogon::samLogonGenericInfo:UseSamLogonEx =%d, Validation data size=%ld, authoritative=%d, "
             "extraflags=0x%04x.",
             ex ? 1 : 0, static_cast<long>(validation.size()), authoritative, extraFlags);
    return 0;
}

uint32_t NetLogon::samLogonNetworkLogon(const std::string& user, const std::string& domain,
                                        const std::string& challenge, const std::string& ntResponse,
                                        const std::string& /*otherResponse*/, uint32_t parameterControl,
                                        std::string& sessionKey, std::string& validation)
{
    if (challenge.size() != 8 || ntResponse.size() < 24) {
        char text[160];
        std::snprintf(text, sizeof text, "NetLogon::samLogonNetworkLogon - wrong challenge (%ld) or response (%ld) size",
                      static_cast<long>(challenge.size()), static_cast<long>(ntResponse.size()));
        VEXO_LOG(channel(), Logger::ERROR, "'%s' %s", user.c_str(), text);
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "%s", text);
    }
    VEXO_LOG(diagChannel(), Logger::DIAG, "samLogonNetworkLogon - user=%s domain=%s paramControl=0x%x", user.c_str(),
             domain.c_str(), parameterControl);
    LogonLevelInfo info;
    info.level = LogonLevelInfo::NETWORK;
    info.logonDomainName = domain;
    info.parameterControl = parameterControl;
    info.userName = user;
    info.workstation = m_workstationName;
    info.lmChallenge = challenge;
    info.ntResponse = ntResponse;
    const bool ex = m_rpcSec && m_rpcSec->getRpcSecType() == RpcSec::AUTH_NETLOGON;
    const uint32_t status =
        ex ? samLogonEx(info, kSamInfo2Validation) : samLogon(info, kSamInfo2Validation);
    if (status != 0)
        return status;
    // Both reply shapes become the NetrLogonSamLogon one: the Ex reply has
    // no return authenticator, so 16 zero bytes stand in for it.
    const uint32_t c = m_response.cursorOffset();
    const uint64_t l = m_response.size();
    const uint32_t keyAt = (ex ? 0 : kReturnAuthenticator) + kUnionHeader + kUserSessionKey;
    if (l < static_cast<uint64_t>(c) + keyAt + 16 + 4)
        netlogon::malformedReply(__FILE__, __LINE__, "NetLogon::samLogonNetworkLogon");
    std::string bytes(reinterpret_cast<const char*>(m_response.start()) + c, static_cast<size_t>(l - 4 - c));
    if (ex)
        bytes.insert(0, kReturnAuthenticator, '\0');
    uint8_t* key = reinterpret_cast<uint8_t*>(bytes.data()) + kReturnAuthenticator + kUnionHeader + kUserSessionKey;
    decryptUserSessionKey(key);
    detail::wipeBytes(sessionKey);
    sessionKey.assign(reinterpret_cast<const char*>(key), 16);
    detail::wipeBytes(validation);
    validation.swap(bytes);
    detail::wipeBytes(bytes);
    for (char b : sessionKey)
        if (b != 0)
            return 0;
    return STATUS_NO_USER_SESSION_KEY;
}

void NetLogon::encryptLogonData(const std::string& data, std::string& out) const
{
    std::string copy = data;
    if ((m_negotiateFlags & NEG_AES) != 0) {
        aesCfb8Crypt(reinterpret_cast<uint8_t*>(copy.data()), copy.size(), m_sessionKey, nullptr, true);
    } else if (!copy.empty()) {
        Arc4 rc4(m_sessionKey);
        rc4.crypt(copy.data(), copy.size());
    }
    detail::wipeBytes(out);
    out.swap(copy);
}

void NetLogon::decryptUserSessionKey(uint8_t* key16) const
{
    if ((m_negotiateFlags & NEG_AES) != 0) {
        aesCfb8Crypt(key16, 16, m_sessionKey, nullptr, false);
    } else {
        Arc4 rc4(m_sessionKey);
        rc4.crypt(key16, 16);
    }
}

SamLogonParams::~SamLogonParams()
{
    detail::wipeBytes(challenge);
    detail::wipeBytes(ntResponse);
}

void SamLogonParams::setDomainInfo()
{
    RPCParams::setDomainInfo();
    negFlags = HOST_FLAGS;
}

void SamLogonParams::setHostInfo(const std::string& ad, const std::string& ntlm, const std::string& server)
{
    RPCParams::setHostInfo(ad, ntlm, server);
    negFlags = HOST_FLAGS;
}

void SamLogonParams::dump()
{
    const char* name = "smb.rpc.netlogon";
    const LoggerPtr log = getLogger(name);
    if (!log || !log->isLevelEnabled(Logger::DEBUG))
        return;
    logLine(name, "SamLogon In Parameters:");
    RPCParams::dump();
    logLine(name, dumpString("localHostName", localHostName));
    logLine(name, dumpString("user", user));
    // The lengths only: the challenge and the response together allow an
    // offline guess of the user's password.
    logLine(name, std::string("challenge: ") + std::to_string(challenge.size()) + " bytes");
    logLine(name, std::string("ntresponse: ") + std::to_string(ntResponse.size()) + " bytes");
    logLine(name, dumpHex("authLevel", authLevel));
    logLine(name, dumpHex("negFlags", negFlags));
}

}  // namespace vexo
