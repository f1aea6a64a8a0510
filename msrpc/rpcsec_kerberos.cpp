#include "msrpc/rpcsec_kerberos.h"

#include <cstring>
#include <vector>

#include "krb5/gsskerberos.h"
#include "krb5/spnego.h"
#include "msrpc/rpcerror.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

constexpr uint32_t kBadToken = 0x80090308;
constexpr uint32_t kBindFailure = 0x8001FFFF;
constexpr uint32_t kBadVerifier = 0x6F7;
constexpr uint32_t kBadLevel = 0xC000000D;
constexpr uint32_t kHeaders = 24;
constexpr unsigned kDceStyle = 0x1000;
constexpr unsigned kInteg = 0x20;
constexpr unsigned kConf = 0x10;

LoggerPtr channel() { return getLogger("smb.rpc.rpcsec"); }

uint8_t configuredLevel()
{
    std::string value = trim(Props().get(RpcSecKerberos::KERBEROS_LEVEL_KEY, ""));
    if (value.empty())
        value = trim(Props().get(RpcSecKerberos::LEVEL_KEY, ""));
    if (value.empty())
        return RpcSec::LEVEL_PRIVACY;
    return std::strtol(value.c_str(), nullptr, 10) == RpcSec::LEVEL_INTEGRITY ? RpcSec::LEVEL_INTEGRITY
                                                                                : RpcSec::LEVEL_PRIVACY;
}

void replaceData(NetBuf& buffer, const uint8_t* data, size_t length)
{
    NetBuf copy;
    copy.putData(data, length);
    buffer.reset();
    buffer.putData(copy.start(), copy.size());
    buffer.setCursor(0);
}

}  // namespace

RpcSecKerberos::RpcSecKerberos(const std::string& targetName, const std::string& ccacheName, const GssMaker& maker)
{
    m_gss = maker ? maker(targetName) : std::make_unique<GSSKerberos>(targetName.c_str(), 1);
    m_authLevel = configuredLevel();
    m_configuredLevel = m_authLevel;
    m_type = AUTH_KERBEROS;
    m_gss->initCredentials(ccacheName.c_str(), nullptr);
}

RpcSecKerberos::~RpcSecKerberos() = default;

void RpcSecKerberos::useSpnego(bool on)
{
    if (m_bindState != 0)
        return;
    m_type = on ? AUTH_SPNEGO : AUTH_KERBEROS;
    VEXO_LOG(channel(), Logger::DEBUG, "RpcSecKerberos::useSpnego(%d), m_type=%d", on ? 1 : 0, m_type);
}

unsigned RpcSecKerberos::gssFlags() const
{
    if (m_authLevel == LEVEL_PRIVACY)
        return kDceStyle | kInteg | kConf;
    if (m_authLevel == LEVEL_INTEGRITY)
        return kDceStyle | kInteg;
    return kDceStyle;
}

uint32_t RpcSecKerberos::authHdrSize() const { return TRAILER_SIZE; }

uint32_t RpcSecKerberos::authSize() const { return 0; }

uint32_t RpcSecKerberos::padFragSize(uint32_t n) const { return n; }

std::string RpcSecKerberos::providerName() const { return m_type == AUTH_SPNEGO ? "SPNEGO" : "Kerberos"; }

void RpcSecKerberos::spnegoFrame(NetBuf& buffer, int step)
{
    if (m_type != AUTH_SPNEGO)
        return;
    std::vector<uint8_t> framed;
    if (step == 1 || step == 3) {
        const int length = static_cast<int>(buffer.size());
        if (step == 1)
            spnegoWrapNegTokenInit(length, buffer.start(), framed, SPNEGO_KERBEROS);
        else
            spnegoWrapNegTokenResp(length, buffer.start(), framed);
        replaceData(buffer, framed.data(), framed.size());
        return;
    }
    const uint32_t at = buffer.cursorOffset();
    int innerLength = 0;
    const unsigned char* inner = nullptr;
    spnegoUnWrap(static_cast<int>(buffer.size() - at), buffer.start() + at, &innerLength, &inner, SPNEGO_KERBEROS);
    if (innerLength <= 0 || inner == nullptr) {
        buffer.reset();
        return;
    }
    replaceData(buffer, inner, static_cast<size_t>(innerLength));
}

void RpcSecKerberos::processAuthHeader(NetBuf& token)
{
    const uint32_t at = token.cursorOffset();
    if (token.size() < static_cast<uint64_t>(at) + authHdrSize())
        raiseRpc(__FILE__, __LINE__, kBadToken, "Invalid authentication token received.");
    VEXO_LOG(channel(), Logger::TRACE,
             "RpcSecKerberos::processAuthHeader() - perform sanity check on received auth header token.");
    const SecTrailer trailer = getTrailer(token);
    if (trailer.authType != m_type)
        raiseRpc(__FILE__, __LINE__, kBindFailure, "Received unexpected authentication type (0x%x)",
                 trailer.authType);
    if (trailer.authLevel > LEVEL_PRIVACY)
        raiseRpc(__FILE__, __LINE__, kBindFailure, "Received invalid authentication level (0x%x)",
                 trailer.authLevel);
    // The trailer is not protected: any level but the one asked for is
    // refused, so nobody on the path can turn sealing off.
    if (trailer.authLevel != m_configuredLevel)
        raiseRpc(__FILE__, __LINE__, kBadLevel, "Invalid RPC auth level specified: %d", trailer.authLevel);
    m_authLevel = trailer.authLevel;
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, kBindFailure, "Recieved unexpected auth Context ID (0x%x)", trailer.contextId);
}

int32_t RpcSecKerberos::initBindContext(NetBuf& token)
{
    const unsigned flags = gssFlags();
    VEXO_LOG(channel(), Logger::DEBUG, "RpcSecKerberos::initBindContext: m_bindState=%d gssFlag=%d", m_bindState,
             static_cast<int>(flags));
    NetBuf out;
    out.setSensitive(true);
    int32_t result = BIND_DONE_NO_TOKEN;
    switch (m_bindState) {
    case 0:
        if (m_gss->initSecurityContext(nullptr, 0, out, flags) == 1) {
            spnegoFrame(out, 1);
            m_bindState = 1;
            result = BIND_SEND_BIND;
        } else {
            return BIND_DONE_NO_TOKEN;
        }
        break;
    case 1: {
        processAuthHeader(token);
        spnegoFrame(token, 2);
        const uint32_t at = token.cursorOffset();
        const uint64_t left = token.size() > at ? token.size() - at : 0;
        if (left == 0) {
            m_bindState = 2;
            result = BIND_DONE;
            break;
        }
        const int step = m_gss->initSecurityContext(token.start() + at, static_cast<int>(left), out, flags);
        if (step == 0 && out.size() == 0) {
            m_bindState = 2;
            result = BIND_DONE;
        } else if (step == 1 || step == 0) {
            spnegoFrame(out, 3);
            result = BIND_SEND_ALTER;
        } else {
            return BIND_DONE_NO_TOKEN;
        }
        break;
    }
    default:
        raiseRpc(__FILE__, __LINE__, kBindFailure, "Unexpected bind request");
    }
    token.reset();
    putTrailer(token, m_type, m_authLevel, 0);
    if (out.size() > 0)
        token.putData(out.start(), out.size());
    traceBuffer("RpcSecKeberos::initBindContext", token);
    token.setCursor(0);
    return result;
}

void RpcSecKerberos::encode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() <= base + 2 || pdu.start()[base + 2] != 0)
        return;
    const uint8_t pad = padTo8(pdu);
    const uint32_t bodyLength = static_cast<uint32_t>(pdu.size()) - base - kHeaders;
    uint8_t* body = pdu.start() + base + kHeaders;
    NetBuf token;
    if (m_authLevel == LEVEL_INTEGRITY) {
        m_gss->getMIC(body, static_cast<int>(bodyLength), token);
    } else if (m_authLevel == LEVEL_PRIVACY) {
        m_gss->wrapInPlace(body, static_cast<int>(bodyLength), token);
        if (token.size() == 0) {
            VEXO_LOG(channel(), Logger::DEBUG,
                     "RpcSecKerberos::encode() Encrypted buffer only contain encrypted data, gss_wrapper header is "
                     "missing!");
            raiseRpc(__FILE__, __LINE__, kBadVerifier,
                     "Either authentication header or encrypted data is missing from gss_wrap() output!");
        }
    } else {
        raiseRpc(__FILE__, __LINE__, kBadLevel, "Invalid RPC auth level specified: %d", m_authLevel);
    }
    pdu.setCursor(static_cast<uint32_t>(pdu.size()));
    putTrailer(pdu, m_type, m_authLevel, pad);
    pdu.putData(token.start(), token.size());
    pdu.putUint16At(static_cast<uint16_t>(pdu.size() - base), base + 8);
    // The token is always shorter than 256 bytes: only the low byte counts.
    pdu.putUint8At(static_cast<uint8_t>(token.size()), base + 10);
    pdu.putUint8At(0, base + 11);
    traceBuffer("RpcSecKeberos::encode", pdu);
    pdu.setCursor(base);
}

void RpcSecKerberos::decode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() <= base + 2 || pdu.start()[base + 2] != 2)
        return;
    const uint64_t size = pdu.size() - base;
    const uint32_t a = size > 10 ? pdu.getUint8At(base + 10) : 0;
    if (size < kHeaders + TRAILER_SIZE + a)
        raiseRpc(__FILE__, __LINE__, kBadVerifier, "Invalid authentication verifier length");
    const uint32_t bodyLength = static_cast<uint32_t>(size) - kHeaders - TRAILER_SIZE - a;
    pdu.setCursor(base + kHeaders + bodyLength);
    const SecTrailer trailer = getTrailer(pdu);
    if (trailer.authType != m_type)
        raiseRpc(__FILE__, __LINE__, kBadVerifier, "Bad Authentication Type: (0x%x)", trailer.authType);
    if (trailer.authLevel != m_authLevel)
        raiseRpc(__FILE__, __LINE__, kBadVerifier, "Bad Authentication Level: (0x%x)", trailer.authLevel);
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, kBadVerifier, "Bad Authentication Context ID: (0x%x)", trailer.contextId);
    uint8_t* body = pdu.start() + base + kHeaders;
    const uint8_t* verifier = body + bodyLength + TRAILER_SIZE;
    const uint32_t clearLength = bodyLength;
    if (m_authLevel == LEVEL_INTEGRITY) {
        m_gss->verifyMIC(body, static_cast<int>(bodyLength), verifier, static_cast<int>(a));
    } else if (m_authLevel == LEVEL_PRIVACY) {
        m_gss->unwrapInPlace(verifier, static_cast<int>(a), body, static_cast<int>(bodyLength));
    } else {
        raiseRpc(__FILE__, __LINE__, kBadLevel, "Invalid RPC auth level specified: %d", m_authLevel);
    }
    if (trailer.padLength > clearLength)
        raiseRpc(__FILE__, __LINE__, kBadVerifier, "Invalid authentication verifier length");
    const uint32_t length = kHeaders + clearLength - trailer.padLength;
    pdu.setSize(base + length);
    pdu.putUint16At(static_cast<uint16_t>(length), base + 8);
    pdu.putUint16At(0, base + 10);
    pdu.setCursor(base);
    traceBuffer("RpcSecKeberos::decode", pdu);
}

}  // namespace vexo
