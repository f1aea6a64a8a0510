// Smb3Packet: the codec of SMB 3.0 (dialect 0x0300). Every message format is
// SMB2's; what it adds is SMB 3.0's security: the signing, encryption and
// decryption keys derived from the session key (SP 800-108 counter mode,
// HMAC-SHA256), AES-128-CMAC signatures, and whole messages encrypted with
// AES-128-CCM inside a TRANSFORM_HEADER. It remembers whether the server
// demands encryption for the session or the share, never a key: the session
// holds those. Channel "lindra.smb.smb3packet".
//
// Once a request went out in a transform, its response must come back in
// one for the same session: plaintext, or a transform of another session,
// is refused, so a forged clear answer cannot stand in for an encrypted one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smb/client/smb2packet.h"

namespace vexo {

// What the client's NEGOTIATE request offered.
struct NegotiateOffer {
    uint32_t capabilities = 0;
    std::string clientGuid;
    uint16_t securityMode = 0;
    std::vector<uint16_t> dialects;
};

class Smb3Packet : public Smb2Packet {
public:
    static constexpr uint16_t DIALECT_300 = 0x0300;
    // TRANSFORM_HEADER, and the session header in front of it.
    static constexpr uint32_t TRANSFORM_HEADER_SIZE = 52;
    static constexpr uint32_t TRANSFORM_START = 4 + TRANSFORM_HEADER_SIZE;
    static constexpr uint32_t MAX_IO_SIZE = 65536;
    static constexpr uint16_t SESSION_FLAG_ENCRYPT_DATA = 0x0004;
    static constexpr uint32_t SHAREFLAG_ENCRYPT_DATA = 0x00008000;

    Smb3Packet() = default;
    // Wipes the last plaintext.
    ~Smb3Packet() override;

    uint32_t getMaxReadSize() override;
    uint32_t getMaxWriteSize() override;
    uint32_t getMaxTransactSize() override;
    std::string signAlgorithmName() override;
    // Also forgets that the last request was encrypted.
    void writeHeader(NetBuf& msg, uint16_t command) override;
    // A transform is decrypted first; then the SMB2 checks.
    void readResponse(NetBuf& msg, const std::string& decryptionKey) override;
    void processSessionSetup(NetBuf& msg, std::string& securityBlob, uint64_t& sessionId) override;
    void processTreeConnect(NetBuf& msg, uint32_t& treeId) override;
    bool sessionRequiredEncryptData() override;
    bool treeRequiredEncryptData() override;
    // The session key cut or padded to 16 bytes, then one KDF each; every
    // intermediate is wiped.
    void deriveKeys(const std::string& sessionKey, std::string& signingKey, std::string& encryptionKey,
                    std::string& decryptionKey) override;
    // The request (its linked buffers included) becomes session header,
    // TRANSFORM_HEADER and ciphertext. An empty nonce: the next of the
    // codec's nonces (11 random bytes drawn once, the last 8 XORed with a
    // count of the messages sealed).
    void encryptData(const std::string& key, NetBuf& msg, const std::string& nonce) override;
    // A received transform becomes the plain message behind its session
    // header, cursor 0; on any failure the buffer stays as it came.
    void decryptData(const std::string& key, NetBuf& msg) override;
    bool isSupportedDialect(uint16_t dialect) override;
    void print() override;
    // FSCTL_VALIDATE_NEGOTIATE_INFO with what the NEGOTIATE request offered.
    void validateNegotiate(NetBuf& msg, const NegotiateOffer& offer);
    // Whether the server's answer repeats its NEGOTIATE answer
    // (capabilities, server GUID, security mode, dialect).
    bool processValidateNegotiate(NetBuf& msg);

    // SessionFlags of the last SESSION_SETUP response.
    uint16_t sessionFlags = 0;
    // The low 16 bits of ShareFlags of the last TREE_CONNECT response.
    uint32_t shareFlags = 0;

private:
    // Set by encryptData, cleared by writeHeader: the response must be a
    // transform of this session.
    bool m_requestEncrypted = false;
    uint64_t m_requestSessionId = 0;
    std::string nextNonce();

    std::string m_noncePrefix;
    uint64_t m_nonceCount = 0;
    // Where answers are opened; it grows to the largest and stays.
    std::vector<uint8_t> m_plain;
};

}  // namespace vexo
