// RpcSecChannel, the secure-channel packet protection, and aesCfb8Crypt.
#include "msrpc/schannel.h"

#include <algorithm>
#include <cstring>

#include "crypto/kcrypt.h"
#include "msrpc/ntlmssp.h"
#include "msrpc/rpcerror.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "wire/netbuf.h"
#include "msrpc/wipe_bytes.h"
#include "msrpc/rpcsec_common.h"

namespace vexo {

namespace {

constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kChecked = 24;
constexpr uint32_t kConfounder = 8;
constexpr uint16_t kNotSealed = 0xFFFF;
// Raw AES-128-CFB8 of the crypto component.
constexpr int kAesCfb8 = -200;

std::string hmacMd5(const std::string& key, const void* data, size_t length)
{
    HMacMD5 mac(key, 23, 100);
    return mac.hash(data, length);
}

}  // namespace

void aesCfb8Crypt(uint8_t* buffer, size_t length, const std::string& key, const std::string* iv, bool encrypt)
{
    KCrypt cipher(kAesCfb8, key, 0);
    std::string out;
    if (encrypt)
        cipher.encrypt(buffer, length, out, iv);
    else
        cipher.decrypt(buffer, length, out, iv);
    if (length != 0)
        std::memcpy(buffer, out.data(), length);
    detail::wipeBytes(out);
}

const SigLayout RpcSecChannel::LAYOUTS[2] = {
    {0x007A, 0x0077, 32, 24},
    {0x001A, 0x0013, 56, 24},
};

RpcSecChannel::RpcSecChannel(const std::string& domain, const std::string& host, const std::string& sessKey,
                             uint32_t negFlags)
{
    if (sessKey.size() != SESSION_KEY_SIZE)
        raiseRpc(__FILE__, __LINE__, kStatusInvalidParameter, "RpcSecChannel: bad session key length");
    m_type = AUTH_NETLOGON;
    m_domain = domain;
    m_host = toUpper(host);
    m_sessKey = sessKey;
    m_negFlags = negFlags;
    m_seqNum = 0;
    m_useAes = (negFlags & NEG_AES) != 0 ? 1 : 0;
    const std::string level = trim(Props().get(LEVEL_KEY, ""));
    if (level == "5")
        m_authLevel = LEVEL_INTEGRITY;
}

RpcSecChannel::~RpcSecChannel() = default;

uint32_t RpcSecChannel::authHdrSize() const { return TRAILER_SIZE; }

uint32_t RpcSecChannel::authSize() const { return 16; }

uint32_t RpcSecChannel::padFragSize(uint32_t n) const { return (n + 7) & ~7U; }

std::string RpcSecChannel::providerName() const { return "NetLogon (aka SChannel)"; }

int32_t RpcSecChannel::initBindContext(NetBuf& token)
{
    VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG, "RpcSecChannel::initBindContext: m_bindState=%d", m_bindState);
    switch (m_bindState) {
    case 0:
        token.reset();
        putTrailer(token, m_type, m_authLevel, 0);
        token.putUint32(0);  // negotiate request
        token.putUint32(3);  // NetBIOS domain and computer names
        token.putData(m_domain.c_str(), m_domain.size() + 1);
        token.putData(m_host.c_str(), m_host.size() + 1);
        traceBuffer("RpcSecChannel::auth1", token);
        token.setCursor(0);
        m_bindState = 1;
        return BIND_SEND_BIND;
    case 1:
        m_bindState = 2;
        token.setCursor(0);
        return BIND_DONE;
    default:
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "Unexpected bind request");
    }
}

std::string RpcSecChannel::makeSeqNumber(uint32_t seq, bool sending)
{
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(seq >> (24 - 8 * i));
    if (sending)
        out[4] = static_cast<char>(0x80);
    return out;
}

std::string RpcSecChannel::makeConfounder()
{
    if (m_authLevel != LEVEL_PRIVACY)
        return std::string(kConfounder, '\0');
    return randomBytes(kConfounder, false);
}

std::string RpcSecChannel::sealKey(const std::string& seq) const
{
    if (m_authLevel != LEVEL_PRIVACY)
        return {};
    std::string xorKey = m_sessKey;
    for (char& c : xorKey)
        c = static_cast<char>(c ^ 0xF0);
    if (m_useAes != 0)
        return xorKey;
    const uint8_t zeros[4] = {};
    std::string first = hmacMd5(xorKey, zeros, sizeof zeros);
    std::string key = hmacMd5(first, seq.data(), seq.size());
    detail::wipeBytes(first);
    detail::wipeBytes(xorKey);
    return key;
}

std::string RpcSecChannel::buildSignature(const std::string& seq, const std::string& confounder,
                                          const uint8_t* data, size_t length) const
{
    const SigLayout& l = layout();
    const uint16_t seal = m_authLevel == LEVEL_PRIVACY ? l.sealAlgorithm : kNotSealed;
    std::string header(8, '\0');
    header[0] = static_cast<char>(l.signAlgorithm & 0xFF);
    header[1] = static_cast<char>(l.signAlgorithm >> 8);
    header[2] = static_cast<char>(seal & 0xFF);
    header[3] = static_cast<char>(seal >> 8);
    header[4] = static_cast<char>(0xFF);
    header[5] = static_cast<char>(0xFF);
    const bool sealed = m_authLevel == LEVEL_PRIVACY;
    std::string checksum;
    if (m_useAes != 0) {
        VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG, "%s", "Generating HMAC-SHA256 signature");
        std::string message = header;
        if (sealed)
            message += confounder;
        message.append(reinterpret_cast<const char*>(data), length);
        hmacSha256(m_sessKey, message, checksum);
        detail::wipeBytes(message);
    } else {
        VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG, "%s", "Generating HMAC-MD5 signature");
        const uint8_t zeros[4] = {};
        std::string digest =
            sealed ? md5HashBuffers({{zeros, 4}, {header.data(), 8}, {confounder.data(), kConfounder}, {data, length}})
                   : md5HashBuffers({{zeros, 4}, {header.data(), 8}, {data, length}});
        checksum = hmacMd5(m_sessKey, digest.data(), digest.size());
        detail::wipeBytes(digest);
    }
    std::string signature = header + seq + checksum.substr(0, 8) + confounder;
    signature.resize(l.signatureSize, '\0');
    detail::wipeBytes(checksum);
    return signature;
}

void RpcSecChannel::encodeSeqnum(std::string& signature) const
{
    uint8_t* seq = reinterpret_cast<uint8_t*>(signature.data()) + 8;
    const std::string checksum = signature.substr(16, 8);
    if (m_useAes != 0) {
        VEXO_LOG(detail::rpcsecLog(), Logger::DEBUG,
                 "Encrypt the seqNum using 1st 8 bytes of checksum(size=%d) as ivec", 16);
        const std::string iv = checksum + checksum;
        aesCfb8Crypt(seq, 8, m_sessKey, &iv, true);
        return;
    }
    const uint8_t zeros[4] = {};
    std::string first = hmacMd5(m_sessKey, zeros, sizeof zeros);
    std::string key = hmacMd5(first, checksum.data(), checksum.size());
    Arc4 rc4(key);
    rc4.crypt(seq, 8);
    detail::wipeBytes(first);
    detail::wipeBytes(key);
}

void RpcSecChannel::sealData(uint8_t* data, size_t length, uint8_t* confounder, const std::string& seq,
                             bool encrypt) const
{
    if (m_authLevel != LEVEL_PRIVACY)
        return;
    std::string key = sealKey(seq);
    if (m_useAes != 0) {
        // One CFB8 stream over the confounder and the data.
        std::string stream(reinterpret_cast<const char*>(confounder), kConfounder);
        stream.append(reinterpret_cast<const char*>(data), length);
        const std::string iv = seq + seq;
        aesCfb8Crypt(reinterpret_cast<uint8_t*>(stream.data()), stream.size(), key, &iv, encrypt);
        std::memcpy(confounder, stream.data(), kConfounder);
        if (length != 0)
            std::memcpy(data, stream.data() + kConfounder, length);
        detail::wipeBytes(stream);
    } else {
        Arc4 first(key);
        first.crypt(confounder, kConfounder);
        Arc4 second(key);
        second.crypt(data, length);
    }
    detail::wipeBytes(key);
}

void RpcSecChannel::encode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() > base + 2 && pdu.start()[base + 2] == 0)
        protect(pdu);
    // A request's stub may carry a user's challenge response: it is traced
    // sealed, or not at all.
    if (m_authLevel == LEVEL_PRIVACY || pdu.size() <= base + 2 || pdu.start()[base + 2] != 0) {
        traceBuffer("RpcSecChannel::encode", pdu);
    } else {
        NetBuf headers;
        headers.putData(pdu.start() + base, std::min<uint64_t>(pdu.size() - base, detail::kHeaders));
        traceBuffer("RpcSecChannel::encode", headers);
    }
}

void RpcSecChannel::protect(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() < base + detail::kHeaders)
        raiseRpc(__FILE__, __LINE__, detail::kBindFailure, "RpcSecChannel::encode - short request");
    const uint8_t pad = padTo8(pdu);
    const uint32_t b = static_cast<uint32_t>(pdu.size()) - base;
    const std::string seq = makeSeqNumber(m_seqNum, true);
    ++m_seqNum;
    std::string confounder = makeConfounder();
    uint8_t* body = pdu.start() + base + detail::kHeaders;
    const size_t bodyLength = b - detail::kHeaders;
    std::string signature = buildSignature(seq, confounder, body, bodyLength);
    encodeSeqnum(signature);
    sealData(body, bodyLength, reinterpret_cast<uint8_t*>(signature.data()) + layout().confounderOffset, seq, true);
    pdu.setCursor(base + b);
    putTrailer(pdu, m_type, m_authLevel, pad);
    pdu.putData(signature.data(), signature.size());
    pdu.putUint16At(static_cast<uint16_t>(b + TRAILER_SIZE + signature.size()), base + 8);
    pdu.putUint16At(static_cast<uint16_t>(signature.size()), base + 10);
    pdu.setCursor(base);
    detail::wipeBytes(confounder);
}

void RpcSecChannel::decode(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    if (pdu.size() > base + 2 && pdu.start()[base + 2] == 2)
        check(pdu);
}

void RpcSecChannel::check(NetBuf& pdu)
{
    const uint32_t base = pdu.cursorOffset();
    const uint64_t s = pdu.size() - base;
    const uint16_t a = s >= 12 ? pdu.getUint16At(base + 10) : 0;
    // Nothing is decrypted or counted for a verifier that cannot be one.
    if (s < 32 + static_cast<uint64_t>(a) || a < layout().confounderOffset + kConfounder)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Invalid authentication verifier length");
    const uint32_t size = static_cast<uint32_t>(s);
    const std::string seq = makeSeqNumber(m_seqNum, false);
    ++m_seqNum;

    uint8_t* start = pdu.start() + base;
    uint8_t* body = start + detail::kHeaders;
    const size_t bodyLength = size - a - TRAILER_SIZE - detail::kHeaders;
    uint8_t* received = start + size - a;
    uint8_t confounder[kConfounder];
    std::memcpy(confounder, received + layout().confounderOffset, kConfounder);
    sealData(body, bodyLength, confounder, seq, false);
    const std::string clearConfounder =
        m_authLevel == LEVEL_PRIVACY ? std::string(reinterpret_cast<const char*>(confounder), kConfounder)
                                     : std::string(kConfounder, '\0');
    std::string expected = buildSignature(seq, clearConfounder, body, bodyLength);
    encodeSeqnum(expected);
    explicit_bzero(confounder, sizeof confounder);

    pdu.setCursor(base + size - a - TRAILER_SIZE);
    const SecTrailer trailer = getTrailer(pdu);
    if (trailer.authType != AUTH_NETLOGON)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Type: (0x%x)", trailer.authType);
    if (trailer.authLevel != m_authLevel)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Level: (0x%x)", trailer.authLevel);
    // The pad is cut from the body it lies in.
    if (trailer.padLength >= a + TRAILER_SIZE || trailer.padLength > bodyLength)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Padding: (0x%x)", trailer.padLength);
    if (trailer.contextId != CONTEXT_ID)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Bad Authentication Context ID: (0x%x)", trailer.contextId);
    if (std::memcmp(expected.data(), received, kChecked) != 0)
        raiseRpc(__FILE__, __LINE__, detail::kBadVerifier, "Packet Signatures and/or checksum did not match");
    detail::wipeBytes(expected);

    const uint32_t length = size - TRAILER_SIZE - a - trailer.padLength;
    pdu.setSize(base + length);
    pdu.putUint16At(static_cast<uint16_t>(length), base + 8);
    pdu.putUint16At(0, base + 10);
    pdu.setCursor(base);
    traceBuffer("RpcSecChannel::decode", pdu);
}

}  // namespace vexo
