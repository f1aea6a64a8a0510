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
#include "msrpc/rpcsec_common.h"

namespace vexo {

namespace {

constexpr uint32_t kBadToken = 0x80090308;
constexpr uint32_t kBadLevel = 0xC000000D;
constexpr unsigned kDceStyle = 0x1000;
constexpr unsigned kInteg = 0x20;
constexpr unsigned kConf = 0x10;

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

// One DER element at pos: tag, content start and length; false when it
// does not fit in size.
struct Der {
    uint8_t tag = 0;
    size_t start = 0;
    size_t length = 0;
};

bool derAt(const uint8_t* bytes, size_t size, size_t pos, Der& out)
{
    if (pos >= size || size - pos < 2)
        return false;
    out.tag = bytes[pos];
    size_t length = bytes[pos + 1];
    size_t at = pos + 2;
    if (length & 0x80) {
        const size_t n = length & 0x7f;
        if (n == 0 || n > 4 || size - at < n)
            return false;
        length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | bytes[at++];
    }
    if (size - at < length)
        return false;
    out.start = at;
    out.length = length;
    return true;
}

std::string derElement(uint8_t tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    }
    return out + content;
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
    VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG, "RpcSecKerberos::useSpnego(%d), m_type=%d", on ? 1 : 0, m_type);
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
        if (step == 1) {
            spnegoWrapNegTokenInit(length, buffer.start(), framed, SPNEGO_KERBEROS);
            keepMechTypes(framed.data(), framed.size());
        } else {
            spnegoWrapNegTokenResp(length, buffer.start(), framed);
        }
        replaceData(buffer, framed.data(), framed.size());
        return;
    }
    const uint32_t at = buffer.cursorOffset();
    const uint8_t* bytes = buffer.start() + at;
    const size_t size = buffer.size() - at;
    // A NegTokenResp may carry the acceptor's mechListMIC instead of a
    // token: read its fields here, the library reader takes the rest.
    Der top;
    Der seq;
    if (size > 0 && bytes[0] == 0xa1 && derAt(bytes, size, 0, top) && derAt(bytes, size, top.start, seq) &&
        seq.tag == 0x30) {
        std::string response;
        bool rejected = false;
        for (size_t pos = seq.start; pos < seq.start + seq.length;) {
            Der field;
            Der inner;
            if (!derAt(bytes, seq.start + seq.length, pos, field) ||
                !derAt(bytes, field.start + field.length, field.start, inner))
                raiseRpc(__FILE__, __LINE__, kBadToken, "Invalid authentication token received.");
            const std::string value(reinterpret_cast<const char*>(bytes + inner.start), inner.length);
            if (field.tag == 0xa0)
                rejected = value == std::string(1, '\x02');
            else if (field.tag == 0xa2)
                response = value;
            else if (field.tag == 0xa3)
                m_peerMic = value;
            pos = field.start + field.length;
        }
        if (!rejected) {
            if (response.empty())
                buffer.reset();
            else
                replaceData(buffer, reinterpret_cast<const uint8_t*>(response.data()), response.size());
            return;
        }
    }
    int innerLength = 0;
    const unsigned char* inner = nullptr;
    spnegoUnWrap(static_cast<int>(size), bytes, &innerLength, &inner, SPNEGO_KERBEROS);
    if (innerLength <= 0 || inner == nullptr) {
        buffer.reset();
        return;
    }
    replaceData(buffer, inner, static_cast<size_t>(innerLength));
}

void RpcSecKerberos::keepMechTypes(const uint8_t* bytes, size_t size)
{
    // [APPLICATION 0] { OID, [0] NegTokenInit SEQUENCE { [0] mechTypes } }
    Der app;
    Der oid;
    Der wrapper;
    Der seq;
    Der types;
    if (derAt(bytes, size, 0, app) && derAt(bytes, size, app.start, oid) &&
        derAt(bytes, size, oid.start + oid.length, wrapper) && derAt(bytes, size, wrapper.start, seq) &&
        derAt(bytes, size, seq.start, types) && types.tag == 0xa0)
        // The MechTypeList element whole, header and all: [0]'s content.
        m_mechTypes.assign(reinterpret_cast<const char*>(bytes + types.start), types.length);
}

void RpcSecKerberos::processAuthHeader(NetBuf& token)
{
    const uint32_t at = token.cursorOffset();
    if (token.size() < static_cast<uint64_t>(at) + authHdrSize())
        raiseRpc(__FILE__, __LINE__, kBadToken, "Invalid authentication token received.");
    VEXO_LOG(detail::rpcsecLog(), Logger::TRACE,
             "RpcSecKerberos::processAuthHeader() - perform sanity check on received auth header token.");
    const SecTrailer trailer = getTrailer(token);
    if (trailer.authType != m_type)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Received unexpected authentication type (0x%x)",
                 trailer.authType);
    if (trailer.authLevel > LEVEL_PRIVACY)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Received invalid authentication level (0x%x)",
                 trailer.authLevel);
    // The trailer is not protected: any level but the one asked for is
    // refused, so nobody on the path can turn sealing off.
    if (trailer.authLevel != m_configuredLevel)
        raiseRpc(__FILE__, __LINE__, kBadLevel, "Invalid RPC auth level specified: %d", trailer.authLevel);
    m_authLevel = trailer.authLevel;
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Recieved unexpected auth Context ID (0x%x)",
                 trailer.contextId);
}

int32_t RpcSecKerberos::initBindContext(NetBuf& token)
{
    const unsigned flags = gssFlags();
    VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG, "RpcSecKerberos::initBindContext: m_bindState=%d gssFlag=%d",
             m_bindState, static_cast<int>(flags));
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
            // SPNEGO's mechListMIC: the acceptor's is checked, ours goes out
            // in one more alter_context.
            if (m_type == AUTH_SPNEGO && !m_peerMic.empty()) {
                const std::string mic = std::move(m_peerMic);
                m_peerMic.clear();
                m_gss->verifyMIC(reinterpret_cast<const unsigned char*>(m_mechTypes.data()),
                                 static_cast<int>(m_mechTypes.size()),
                                 reinterpret_cast<const unsigned char*>(mic.data()), static_cast<int>(mic.size()));
                if (!m_micSent) {
                    NetBuf ours;
                    m_gss->getMIC(reinterpret_cast<const unsigned char*>(m_mechTypes.data()),
                                  static_cast<int>(m_mechTypes.size()), ours);
                    const std::string value(reinterpret_cast<const char*>(ours.start()), ours.size());
                    const std::string resp =
                        derElement(0xa1, derElement(0x30, derElement(0xa3, derElement(0x04, value))));
                    out.putData(resp.data(), resp.size());
                    m_micSent = true;
                    result = BIND_SEND_ALTER;
                    break;
                }
            }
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
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Unexpected bind request");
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
    const uint32_t bodyLength = static_cast<uint32_t>(pdu.size()) - base - detail::kHeaders;
    uint8_t* body = pdu.start() + base + detail::kHeaders;
    NetBuf token;
    if (m_authLevel == LEVEL_INTEGRITY) {
        m_gss->getMIC(body, static_cast<int>(bodyLength), token);
    } else if (m_authLevel == LEVEL_PRIVACY) {
        m_gss->wrapInPlace(body, static_cast<int>(bodyLength), token);
        if (token.size() == 0) {
            VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG,
                     "RpcSecKerberos::encode() Encrypted buffer only contain encrypted data, gss_wrapper header is "
                     "missing!");
            raiseRpc(__FILE__, __LINE__, detail::kBadVerifier,
                     "Either authentication header or encrypted data is missing from gss_wrap() output!");
        }
    } else {
        raiseRpc(__FILE__, __LINE__, kBadLevel, "Invalid RPC auth level specified: %d", m_authLevel);
    }
    pdu.setCursor(static_cast<uint32_t>(pdu.size()));
    putTrailer(pdu, m_type, m_authLevel, pad);
    pdu.putData(token.start(), token.size());
    pdu.putUint16At(static_cast<uint16_t>(pdu.size() - base), base + 8);
    pdu.putUint16At(static_cast<uint16_t>(token.size()), base + 10);
    traceBuffer("RpcSecKeberos::encode", pdu);
    pdu.setCursor(base);
}

void RpcSecKerberos::decode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() <= base + 2 || pdu.start()[base + 2] != 2)
        return;
    const uint64_t size = pdu.size() - base;
    const uint32_t a = size >= 12 ? pdu.getUint16At(base + 10) : 0;
    if (size < detail::kHeaders + TRAILER_SIZE + a)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Invalid authentication verifier length");
    const uint32_t bodyLength = static_cast<uint32_t>(size) - detail::kHeaders - TRAILER_SIZE - a;
    pdu.setCursor(base + detail::kHeaders + bodyLength);
    const SecTrailer trailer = getTrailer(pdu);
    if (trailer.authType != m_type)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Type: (0x%x)", trailer.authType);
    if (trailer.authLevel != m_authLevel)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Level: (0x%x)", trailer.authLevel);
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Context ID: (0x%x)", trailer.contextId);
    uint8_t* body = pdu.start() + base + detail::kHeaders;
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
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Invalid authentication verifier length");
    const uint32_t length = detail::kHeaders + clearLength - trailer.padLength;
    pdu.setSize(base + length);
    pdu.putUint16At(static_cast<uint16_t>(length), base + 8);
    pdu.putUint16At(0, base + 10);
    pdu.setCursor(base);
    traceBuffer("RpcSecKeberos::decode", pdu);
}

}  // namespace vexo
