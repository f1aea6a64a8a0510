#include "msrpc/rpcsec_ntlm.h"

#include <cstring>

#include "crypto/kcrypt.h"
#include "msrpc/hostpwd.h"
#include "msrpc/ntlmssp_secret.h"
#include "msrpc/rpcerror.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "wire/netbuf.h"
#include "msrpc/rpcsec_common.h"

namespace vexo {

namespace {

constexpr uint8_t kMaxPad = 23;

}  // namespace

RpcSecNtlm::RpcSecNtlm(const std::string& domain, const std::string& host, const std::string& user,
                       const std::string& ntHash)
{
    FipsCheckAlgorithm("NTLM");
    m_type = AUTH_NTLMSSP;
    std::string userName = user;
    if (userName.empty()) {
        const Shredder machineHash = getMachineNtHash(userName, true);
        m_ntlmssp.init(domain, host, userName, "", FLAGS, 2, false);
        m_ntlmssp.setNtHash(machineHash.str());
    } else {
        m_ntlmssp.init(domain, host, userName, "", FLAGS, 2, false);
        m_ntlmssp.setNtHash(ntHash);
    }
    const LoggerPtr log = detail::rpcsecLog();
    if (log && log->isLevelEnabled(Logger::TRACE))
        log->log(Logger::TRACE, __FILE__, __LINE__, "RpcSecNtlm", "RpcSecNTLM::ctor - user=%s", userName.c_str());
}

RpcSecNtlm::~RpcSecNtlm() = default;

uint32_t RpcSecNtlm::authHdrSize() const { return TRAILER_SIZE; }

uint32_t RpcSecNtlm::authSize() const { return SIGNATURE_SIZE; }

uint32_t RpcSecNtlm::padFragSize(uint32_t n) const { return (n + 7) & ~7U; }

std::string RpcSecNtlm::providerName() const { return "NTLM"; }

int32_t RpcSecNtlm::initBindContext(NetBuf& token)
{
    const LoggerPtr log = detail::rpcsecLog();
    if (log && log->isLevelEnabled(Logger::DEBUG))
        log->log(Logger::DEBUG, __FILE__, __LINE__, "initBindContext", "RpcSecNtlm::initBindContext: m_bindState=%d",
                 m_bindState);
    int32_t result = BIND_DONE;
    switch (m_bindState) {
    case 0:
        ntlmAuth1(token);
        m_bindState = 1;
        result = BIND_SEND_BIND;
        break;
    case 1:
        ntlmAuth2(token);
        ntlmAuth3(token);
        m_bindState = 2;
        result = BIND_SEND_AUTH3;
        break;
    default:
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Unexpected bind request");
    }
    token.setCursor(0);
    return result;
}

void RpcSecNtlm::ntlmAuth1(NetBuf& token)
{
    token.reset();
    putTrailer(token, m_type, m_authLevel, 0);
    m_ntlmssp.genNegotiate(token);
    traceBuffer("RpcSecNtlm::ntlmAuth1", token);
}

void RpcSecNtlm::ntlmAuth2(NetBuf& token)
{
    traceBuffer("RpcSecNtlm::ntlmAuth2", token);
    const SecTrailer trailer = getTrailer(token);
    if (trailer.authType != AUTH_NTLMSSP)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Received unexpected authentication type (0x%x)",
                 trailer.authType);
    // The server's level is adopted; only integrity and privacy are known.
    if (trailer.authLevel != LEVEL_INTEGRITY && trailer.authLevel != LEVEL_PRIVACY)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Received invalid authentication level (0x%x)",
                 trailer.authLevel);
    m_authLevel = trailer.authLevel;
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Recieved unexpected auth Context ID (0x%x)",
                 trailer.contextId);
    m_ntlmssp.setMsgType2(token);
}

void RpcSecNtlm::ntlmAuth3(NetBuf& token)
{
    token.reset();
    token.setSensitive(true);
    putTrailer(token, m_type, m_authLevel, 0);
    m_ntlmssp.ntlmAuth3(token);
    traceBuffer("RpcSecNtlm::ntlmAuth3", token);
}

void RpcSecNtlm::encode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() > base + 2 && pdu.start()[base + 2] == 0 &&
        (m_ntlmssp.negotiateFlags & NtlmSSP::NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0)
        encodeNtlmV2(pdu);
}

void RpcSecNtlm::decode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() > base + 2 && pdu.start()[base + 2] == 2 &&
        (m_ntlmssp.negotiateFlags & NtlmSSP::NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0)
        decodeNtlmV2(pdu);
}

std::string RpcSecNtlm::ntlmSign(HMacMD5& mac, uint32_t seq, const uint8_t* data, size_t length)
{
    uint8_t seqBytes[4];
    for (int i = 0; i < 4; ++i)
        seqBytes[i] = static_cast<uint8_t>(seq >> (8 * i));
    ntlmssp::WipedString digest(mac.hashBuffers({{seqBytes, sizeof(seqBytes)}, {data, length}}));
    std::string signature("\x01\x00\x00\x00", 4);
    signature.append(digest.str(), 0, 8);
    signature.append(reinterpret_cast<const char*>(seqBytes), sizeof(seqBytes));
    return signature;
}

void RpcSecNtlm::encodeNtlmV2(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    traceBuffer("RpcSecNtlm::encodeNtlmV2", pdu);
    const uint8_t pad = padTo8(pdu);
    putTrailer(pdu, m_type, m_authLevel, pad);
    const uint32_t length = static_cast<uint32_t>(pdu.size()) - base;  // through the trailer
    pdu.putUint16At(static_cast<uint16_t>(length + SIGNATURE_SIZE), base + 8);
    pdu.putUint16At(static_cast<uint16_t>(SIGNATURE_SIZE), base + 10);

    NetBuf signature;
    const std::string sig = ntlmSign(*m_ntlmssp.clientSignMac, m_sendSeq, pdu.start() + base, length);
    ++m_sendSeq;
    signature.putData(sig.data(), sig.size());

    pdu.setCursor(base + detail::kHeaders);
    m_ntlmssp.cryptOutbound(pdu, length - TRAILER_SIZE - detail::kHeaders);
    signature.setCursor(4);
    m_ntlmssp.cryptOutbound(signature, 8);
    pdu.setCursor(base + length);
    pdu.putData(signature.start(), SIGNATURE_SIZE);
    pdu.setCursor(base);
}

void RpcSecNtlm::decodeNtlmV2(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    const uint64_t n = pdu.size() - base;
    // Nothing is unsealed or counted for a PDU that cannot hold a verifier.
    const uint16_t authLength = n >= 12 ? pdu.getUint16At(base + 10) : 0;
    if (n < MIN_PROTECTED || detail::kHeaders + TRAILER_SIZE + static_cast<uint64_t>(authLength) > n)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Invalid authentication verifier length");
    const uint32_t size = static_cast<uint32_t>(n);

    pdu.setCursor(base + detail::kHeaders);
    m_ntlmssp.cryptInbound(pdu, size - detail::kHeaders - TRAILER_SIZE - SIGNATURE_SIZE);
    NetBuf expected;
    const std::string sig =
        ntlmSign(*m_ntlmssp.serverSignMac, m_recvSeq, pdu.start() + base, size - SIGNATURE_SIZE);
    ++m_recvSeq;
    expected.putData(sig.data(), sig.size());

    const uint32_t trailerAt = base + size - SIGNATURE_SIZE - TRAILER_SIZE;
    pdu.setCursor(trailerAt);
    const SecTrailer trailer = getTrailer(pdu);
    if (trailer.authType != AUTH_NTLMSSP)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Type: (0x%x)", trailer.authType);
    if (trailer.authLevel != m_authLevel)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Level: (0x%x)", trailer.authLevel);
    // The pad must lie inside the body it is cut from.
    if (trailer.padLength > kMaxPad || trailer.padLength > size - MIN_PROTECTED)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Padding: (0x%x)", trailer.padLength);
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Context ID: (0x%x)", trailer.contextId);

    expected.setCursor(4);
    m_ntlmssp.cryptInbound(expected, 8);
    if (std::memcmp(expected.start(), pdu.start() + base + size - SIGNATURE_SIZE, SIGNATURE_SIZE) != 0)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Packet Signatures did not match");

    const uint32_t body = size - SIGNATURE_SIZE - TRAILER_SIZE - trailer.padLength;
    pdu.setSize(base + body);
    pdu.putUint16At(static_cast<uint16_t>(body), base + 8);
    pdu.putUint16At(0, base + 10);
    pdu.setCursor(base);
    traceBuffer("RpcSecNtlm::decodeNtlmV2", pdu);
}

}  // namespace vexo
