// NtlmSSP: set-up, the initiator's messages and message protection.
#include "msrpc/ntlmssp.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "crypto/kcrypt.h"
#include "msrpc/ntlmssp_secret.h"
#include "msrpc/ntlmssp_signature.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/random_util.h"
#include "wire/netbuf.h"
#include "wire/w2s.h"

namespace vexo {

using ntlmssp::replace;
using ntlmssp::wipe;

namespace {

constexpr uint32_t kBadMessage = 0xC00000EF;

LoggerPtr ntlmsspLog() { return getLogger("smb.util.ntlmssp"); }

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// A payload followed by a pad byte when its length is odd, so that the next
// one starts where its descriptor's running offset says.
void putPayload(NetBuf& buffer, const std::string& bytes)
{
    if (!bytes.empty())
        buffer.putData(bytes.data(), bytes.size());
    if (bytes.size() % 2 != 0)
        buffer.putUint8(0);
}

void putPayload(NetBuf& buffer, const UString& units)
{
    if (!units.empty())
        buffer.putUnicodeUnits(units.c_str(), static_cast<uint32_t>(units.size()));
}

std::string messageBytesFrom(NetBuf& buffer, uint32_t from)
{
    return std::string(reinterpret_cast<const char*>(buffer.start()) + from, buffer.size() - from);
}

}  // namespace

std::string randomBytes(size_t len, bool fixed)
{
    if (fixed)
        return std::string(len, '\x55');
    return Generate(len);
}

NtlmSSP::NtlmSSP() { init("", "", "", "", DEFAULT_FLAGS, 2, false); }

NtlmSSP::NtlmSSP(const std::string& domain, const std::string& workstation, const std::string& user,
                 const std::string& password, uint32_t flags, int32_t version, bool genLMResponse)
{
    init(domain, workstation, user, password, flags, version, genLMResponse);
}

NtlmSSP::~NtlmSSP()
{
    wipe(password);
    wipe(ntHash);
    wipe(lmResponse);
    wipe(ntResponse);
    wipe(exportedSessionKey);
    wipe(sessionBaseKey);
    wipe(clientSigningKey);
    wipe(serverSigningKey);
    wipe(clientSealingKey);
    wipe(serverSealingKey);
}

void NtlmSSP::init(const std::string& domainName, const std::string& workstationName, const std::string& userName,
                   const std::string& pass, uint32_t flags, int32_t ntlmVersion, bool lmResponseWanted)
{
    const LoggerPtr log = ntlmsspLog();
    fixedValues = false;
    serverFlags = 0;
    domain = upper(domainName);
    workstation = workstationName;
    user = userName;
    replace(password, pass);
    if (!password.empty())
        replace(ntHash, ntPasswordHash(password));
    genLMResponse = false;
    version = 2;
    negotiateFlags = flags;
    if (FipsModeEnabled()) {
        ntlmV2Mac = std::make_shared<HMacMD5>("", 23, 101);
    } else {
        ntlmV2Mac = std::make_shared<HMacMD5>();
        clientSignMac = std::make_shared<HMacMD5>();
        serverSignMac = std::make_shared<HMacMD5>();
        clientSealRc4 = std::make_shared<Arc4>();
        serverSealRc4 = std::make_shared<Arc4>();
        genLMResponse = lmResponseWanted;
        version = ntlmVersion;
    }
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->log(Logger::TRACE, __FILE__, __LINE__, "init",
                 "NtlmSSP::init - user=%s: domain=%s: Ntlm2=%s: version=%d genLMResponse=%s", user.c_str(),
                 domain.c_str(), (negotiateFlags & NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0 ? "Yes" : "No", version,
                 genLMResponse ? "Yes" : "No");
}

void NtlmSSP::setNtHash(const std::string& hash) { replace(ntHash, hash); }

void NtlmSSP::traceHex(const char* title, const void* data, size_t len) const
{
    const LoggerPtr log = ntlmsspLog();
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->hexData(Logger::TRACE, title, data, len);
}

void NtlmSSP::chkSigAndMsgType(NetBuf& buffer, uint32_t type)
{
    const std::string signature = buffer.getBytes(sizeof(ntlmssp::kSignature));
    if (signature.compare(0, std::string::npos, ntlmssp::kSignature, sizeof(ntlmssp::kSignature)) != 0)
        throw NTLMException(__FILE__, __LINE__, "chkSigAndMsgType: Missing signature", static_cast<int>(kBadMessage));
    const uint32_t found = buffer.getUint32();
    if (found != type) {
        char text[96];
        std::snprintf(text, sizeof(text), "chkSigAndMsgType: Bad message type %d - expected %d",
                      static_cast<int>(found), static_cast<int>(type));
        throw NTLMException(__FILE__, __LINE__, text, static_cast<int>(kBadMessage));
    }
}

void NtlmSSP::genNegotiate(NetBuf& buffer)
{
    const uint32_t start = buffer.cursorOffset();
    buffer.putData(ntlmssp::kSignature, sizeof(ntlmssp::kSignature));
    buffer.putUint32(1);
    buffer.putUint32(negotiateFlags);
    uint32_t offset = 32;
    buffer.putSecBufferHeader(offset, domain, false);
    buffer.putSecBufferHeader(offset, workstation, false);
    putPayload(buffer, domain);
    if (!workstation.empty())
        buffer.putData(workstation.data(), workstation.size());
    negotiateMessage = messageBytesFrom(buffer, start);
    traceHex("NtlmSSP::genNegotiate", buffer.start(), buffer.size());
}

std::string NtlmSSP::genNegotiate()
{
    NetBuf buffer;
    genNegotiate(buffer);
    return messageBytesFrom(buffer, 0);
}

void NtlmSSP::setMsgType2(NetBuf& buffer)
{
    const uint32_t base = buffer.cursorOffset();
    if (buffer.size() > base)
        traceHex("NtlmSSP::setMsgType2", buffer.cursor(), buffer.size() - base);
    chkSigAndMsgType(buffer, 2);
    challengeMessage = messageBytesFrom(buffer, base);
    buffer.getSecBufferUnicode(base);  // TargetName: not used
    serverFlags = buffer.getUint32();
    serverChallenge = buffer.getBytes(8);
    if ((serverFlags & NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0) {
        buffer.getBytes(8);  // Reserved
        targetInfo = buffer.getSecBufferBytes(base);
    }
}

void NtlmSSP::setMsgType2(const std::string& bytes)
{
    NetBuf buffer;
    buffer.putData(bytes.data(), bytes.size());
    buffer.setCursor(0);
    setMsgType2(buffer);
}

void NtlmSSP::ntlmAuth3(NetBuf& buffer)
{
    genResponses();
    // RC4 key exchange: the exported key under the session base key.
    ntlmssp::WipedString encryptedKey("");
    if (sessionBaseKey.size() == 16) {
        encryptedKey.str() = exportedSessionKey;
        Arc4 rc4(sessionBaseKey);
        rc4.crypt(encryptedKey.str().data(), encryptedKey.str().size());
    }
    const UString domainUnits = S2U(domain, 0);
    const UString userUnits = A2UString(user.c_str(), 0);
    const UString workstationUnits = A2UString(workstation.c_str(), 0);

    const bool withMic = micWanted();
    const uint32_t start = buffer.cursorOffset();
    buffer.putData(ntlmssp::kSignature, sizeof(ntlmssp::kSignature));
    buffer.putUint32(3);
    uint32_t offset = withMic ? MIC_OFFSET + MIC_SIZE : 64;
    buffer.putSecBufferHeader(offset, lmResponse, false);
    buffer.putSecBufferHeader(offset, ntResponse, false);
    buffer.putSecBufferHeader(offset, domainUnits, false);
    buffer.putSecBufferHeader(offset, userUnits, false);
    buffer.putSecBufferHeader(offset, workstationUnits, false);
    buffer.putSecBufferHeader(offset, encryptedKey.str(), false);
    // What both sides asked for; the target types are the server's alone.
    buffer.putUint32(negotiateFlags & serverFlags);
    if (withMic)
        buffer.putFill(0, MIC_OFFSET + MIC_SIZE - 64);  // Version, then the MIC
    putPayload(buffer, lmResponse);
    putPayload(buffer, ntResponse);
    putPayload(buffer, domainUnits);
    putPayload(buffer, userUnits);
    putPayload(buffer, workstationUnits);
    putPayload(buffer, encryptedKey.str());
    if (withMic) {
        const std::string mic = messageMic(buffer.start() + start, buffer.size() - start);
        std::memcpy(buffer.start() + start + MIC_OFFSET, mic.data(), MIC_SIZE);
    }
    traceHex("NtlmSSP::ntlmAuth3", buffer.start(), buffer.size());
}

std::string NtlmSSP::ntlmAuth3()
{
    NetBuf buffer;
    buffer.setSensitive(true);
    ntlmAuth3(buffer);
    return messageBytesFrom(buffer, 0);
}

std::string NtlmSSP::answerChallenge(const std::string& challenge)
{
    setMsgType2(challenge);
    return ntlmAuth3();
}

void NtlmSSP::crypt(Arc4* rc4, NetBuf& buffer, uint32_t n)
{
    FipsCheckAlgorithm("NTLM");
    buffer.chkEOB(NetBuf::READ, n);
    if (n == 0)
        return;
    if (rc4 == nullptr)
        throw NTLMException(__FILE__, __LINE__, "NtlmSSP - no sealing key", static_cast<int>(kBadMessage));
    rc4->crypt(buffer.cursor(), n);
    buffer.setCursor(buffer.cursorOffset() + n);
}

void NtlmSSP::cryptOutbound(NetBuf& buffer, uint32_t n) { crypt(clientSealRc4.get(), buffer, n); }

void NtlmSSP::cryptInbound(NetBuf& buffer, uint32_t n) { crypt(serverSealRc4.get(), buffer, n); }

}  // namespace vexo
