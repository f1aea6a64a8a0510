// Smb3Packet: key derivation, the TRANSFORM_HEADER and its AES-128-CCM, the
// session and share encryption flags.
#include "smb/client/smb3packet.h"

#include <algorithm>
#include <cstdio>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/random_util.h"
#include "smb/client/messagebytes.h"
#include "smb/client/smbwipe.h"
#include "wire/netbuf.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

constexpr std::size_t kKeySize = 16;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 16;
// AES-CCM takes the first 11 bytes of the Nonce field.
constexpr std::size_t kCcmNonceSize = 11;
constexpr uint32_t kDerivedBits = 128;
// Buffer offsets: the session header is 0-3, the TRANSFORM_HEADER 4-55.
constexpr uint32_t kRequestSessionIdAt = 44;
constexpr uint32_t kTransformSignatureAt = 8;
constexpr uint32_t kNonceAt = 24;
constexpr uint32_t kAssociatedDataSize = 32;
constexpr uint16_t kAes128Ccm = 1;
// Buffer offsets of SessionFlags and ShareFlags in their responses.
constexpr uint32_t kSessionFlagsAt = 70;
constexpr uint32_t kShareFlagsAt = 72;

const char kTransformProtocol[] = "\xFDSMB";

// One SP 800-108 counter-mode derivation with HMAC-SHA256, counter 1: the
// first 16 bytes of HMAC(key, 1 | label 0 | 0 | context 0 | 128).
void deriveKey(const std::string& key16, const char* label, const char* context, std::string& out)
{
    NetBuf input;
    input.setSensitive(true);
    input.setByteOrder(0);
    input.putUint32(1);
    input.putString(label, true);
    input.putUint8(0);
    input.putString(context, true);
    input.putUint32(kDerivedBits);
    std::string data(reinterpret_cast<const char*>(input.start()), input.size());
    SecretWiper wipeData(data);
    std::string mac;
    SecretWiper wipeMac(mac);
    hmacSha256(key16, data, mac);
    wipeSecret(out);
    out.assign(mac, 0, kKeySize);
}

}  // namespace

uint32_t Smb3Packet::getMaxReadSize()
{
    return MAX_IO_SIZE;
}

uint32_t Smb3Packet::getMaxWriteSize()
{
    return MAX_IO_SIZE;
}

uint32_t Smb3Packet::getMaxTransactSize()
{
    return MAX_IO_SIZE;
}

std::string Smb3Packet::signAlgorithmName()
{
    return "aes-128-cmac";
}

bool Smb3Packet::isSupportedDialect(uint16_t dialect)
{
    return dialect == DIALECT_300;
}

void Smb3Packet::writeHeader(NetBuf& msg, uint16_t command)
{
    m_requestEncrypted = false;
    m_requestSessionId = 0;
    Smb2Packet::writeHeader(msg, command);
}

void Smb3Packet::print()
{
    Smb2Packet::print();
    std::printf("sessionFlags:%x\n", static_cast<unsigned>(sessionFlags));
    std::printf("shareFlags:%x\n", shareFlags);
}

void Smb3Packet::processSessionSetup(NetBuf& msg, std::string& securityBlob, uint64_t& sessionId)
{
    Smb2Packet::processSessionSetup(msg, securityBlob, sessionId);
    msg.setByteOrder(1);
    sessionFlags = msg.getUint16At(kSessionFlagsAt);
    VEXO_LOG(detail::smb3Channel(), Logger::DEBUG, "sessionFlags: %x", static_cast<unsigned>(sessionFlags));
}

void Smb3Packet::processTreeConnect(NetBuf& msg, uint32_t& treeId)
{
    Smb2Packet::processTreeConnect(msg, treeId);
    msg.setByteOrder(1);
    shareFlags = msg.getUint32At(kShareFlagsAt) & 0xFFFF;
    VEXO_LOG(detail::smb3Channel(), Logger::DEBUG, "shareFlags: %x", shareFlags);
}

bool Smb3Packet::sessionRequiredEncryptData()
{
    return (sessionFlags & SESSION_FLAG_ENCRYPT_DATA) != 0;
}

bool Smb3Packet::treeRequiredEncryptData()
{
    return (shareFlags & SHAREFLAG_ENCRYPT_DATA) != 0;
}

void Smb3Packet::deriveKeys(const std::string& sessionKey, std::string& signingKey, std::string& encryptionKey,
                            std::string& decryptionKey)
{
    std::string key16(sessionKey, 0, std::min(sessionKey.size(), kKeySize));
    SecretWiper wipeKey(key16);
    key16.resize(kKeySize, '\0');
    deriveKey(key16, "SMB2AESCMAC", "SmbSign", signingKey);
    deriveKey(key16, "SMB2AESCCM", "ServerIn ", encryptionKey);
    deriveKey(key16, "SMB2AESCCM", "ServerOut", decryptionKey);
}

Smb3Packet::~Smb3Packet()
{
    wipeSecret(m_plain);
}

std::string Smb3Packet::nextNonce()
{
    // Random once, then counted: never the same twice under one key, and
    // no draw from the random source for every message.
    if (m_noncePrefix.empty())
        m_noncePrefix = Generate(kCcmNonceSize);
    std::string nonce = m_noncePrefix;
    uint64_t count = ++m_nonceCount;
    for (std::size_t i = kCcmNonceSize - 8; i < kCcmNonceSize; ++i, count >>= 8)
        nonce[i] = static_cast<char>(static_cast<uint8_t>(nonce[i]) ^ static_cast<uint8_t>(count));
    return nonce;
}

void Smb3Packet::encryptData(const std::string& key, NetBuf& msg, const std::string& nonce)
{
    std::string plain = messageBytes(msg, 4);
    SecretWiper wipePlain(plain);
    if (plain.size() < kRequestSessionIdAt - 4 + 8)
        throw SMBClientException(__FILE__, __LINE__, "SMB2 request too short to encrypt.", 5);
    // The session id of the request's own header.
    uint64_t sessionId = 0;
    for (int i = 7; i >= 0; --i)
        sessionId = sessionId << 8 | static_cast<uint8_t>(plain[kRequestSessionIdAt - 4 + static_cast<uint32_t>(i)]);
    VEXO_LOG(detail::smb3Channel(), Logger::DEBUG, "encrypting the request");

    std::string nonceField;
    SecretWiper wipeNonce(nonceField);
    if (!nonce.empty()) {
        nonceField.assign(nonce, 0, std::min(nonce.size(), kNonceSize));
    } else {
        nonceField = nextNonce();
    }
    nonceField.resize(kNonceSize, '\0');

    msg.reset();
    msg.setByteOrder(1);
    msg.putUint32(0);  // the session header, filled when sent
    msg.putData(kTransformProtocol, 4);
    msg.putFill(0, kTagSize);  // the tag, once computed
    msg.putData(nonceField.data(), kNonceSize);
    msg.putUint32(static_cast<uint32_t>(plain.size()));
    msg.putUint16(0);  // Reserved
    msg.putUint16(kAes128Ccm);
    msg.putUint64(&sessionId);
    msg.putFill(0, plain.size());
    uint8_t* const start = msg.start();
    KCrypt::aes128CcmSeal(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), start + TRANSFORM_START,
                          start + kTransformSignatureAt, kTagSize, key, nonceField.substr(0, kCcmNonceSize),
                          start + kNonceAt, kAssociatedDataSize);
    VEXO_LOG(detail::smb3Channel(), Logger::DEBUG, "successfully encrypted the request");
    m_requestEncrypted = true;
    m_requestSessionId = sessionId;
}

void Smb3Packet::decryptData(const std::string& key, NetBuf& msg)
{
    boost::shared_ptr<NetBuf> flat;
    NetBuf* source = &msg;
    if (msg.linked() != nullptr) {
        flat = msg.flatten();
        source = flat.get();
    }
    source->setByteOrder(1);
    source->setCursor(kTransformSignatureAt);
    const uint8_t* tag = source->getDataPointer(kTagSize);
    const uint8_t* nonce = source->getDataPointer(kNonceSize);
    const uint32_t originalSize = source->getUint32();
    if (uint64_t{originalSize} + TRANSFORM_START != source->size())
        throw SMBClientException(__FILE__, __LINE__, "Bad SMB2 TRANSFORM_HEADER original msg size.", 5);
    source->getUint16();  // Reserved
    if (source->getUint16() != kAes128Ccm)
        throw SMBClientException(__FILE__, __LINE__, "Bad SMB2 enc type.", 5);
    const uint64_t sessionId = source->getUint64();
    if (m_requestEncrypted && sessionId != m_requestSessionId)
        throw SMBClientException(__FILE__, __LINE__, "Bad SMB2 TRANSFORM_HEADER session id.", 5);

    // Opened into the codec's own scratch, kept from one message to the
    // next: the message is rewritten only once the tag held.
    if (m_plain.size() < originalSize) {
        // The old block holds earlier answers: wiped before it is freed.
        std::vector<uint8_t> larger(originalSize);
        wipeSecret(m_plain);
        m_plain.swap(larger);
    }
    const uint8_t* start = source->start();
    KCrypt::aes128CcmOpen(start + TRANSFORM_START, originalSize, tag, kTagSize, m_plain.data(), key,
                          std::string(reinterpret_cast<const char*>(nonce), kCcmNonceSize), start + kNonceAt,
                          kAssociatedDataSize);
    VEXO_LOG(detail::smb3Channel(), Logger::DEBUG, "successfully decrypted the response");

    if (flat)
        msg.reset();
    msg.setCursor(0);
    msg.setByteOrder(0);
    msg.putUint32(originalSize);
    msg.setByteOrder(1);
    msg.putData(m_plain.data(), originalSize);
    msg.setCursor(0);
    msg.setSize(4 + uint64_t{originalSize});
}

void Smb3Packet::readResponse(NetBuf& msg, const std::string& decryptionKey)
{
    m_mesgIsEncrypted = false;
    checkNbtHeader(msg);
    msg.setByteOrder(1);
    msg.setCursor(4);
    const std::string protocol = msg.getBytes(4);
    if (protocol.compare(1, 3, "SMB") != 0)
        throw SMBClientException(__FILE__, __LINE__, "Bad SMB2 ProtocolId.", 2);
    const bool transform = static_cast<uint8_t>(protocol[0]) == 0xFD;
    // An answer to an encrypted request that comes back in clear is no
    // answer of the server's.
    if (!transform && m_requestEncrypted)
        throw SMBClientException(__FILE__, __LINE__, "Bad SMB2 ProtocolId.", 2);
    if (transform) {
        decryptData(decryptionKey, msg);
        m_mesgIsEncrypted = true;
    }
    Smb2Packet::readResponse(msg, decryptionKey);
}

}  // namespace vexo
