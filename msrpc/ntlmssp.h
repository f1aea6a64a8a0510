// NtlmSSP: one NTLM security context (NTLMSSP, connection-oriented form).
// As initiator it builds NEGOTIATE, reads CHALLENGE, computes the NTLMv2
// (or v1) responses and the session keys, builds AUTHENTICATE, and then
// signs and seals with HMAC-MD5 and running RC4 states; the acceptor
// readers and CHALLENGE builder use the same formats. AUTHENTICATE carries
// the flags both sides asked for, and a MIC over the three messages when
// the server's target information holds a timestamp. Channel
// "smb.util.ntlmssp" (hex dumps at TRACE).
//
// Secrets (password, NT hash, responses, session and derived keys) are
// wiped when the engine is destroyed. No lock: the owner serialises calls,
// and the RC4 states must see PDUs in message order.
//
// Fixed-value mode (fixedValues, set only by computeFixedKeys) replaces
// every random and clock value by 0x55 bytes and lets both directions share
// the client keys. It exists for known-answer tests; nothing else may set it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexo {

class Arc4;
class HMacMD5;
class NetBuf;

// len random bytes, or len bytes of 0x55 when fixed.
std::string randomBytes(size_t len, bool fixed);

class NtlmSSP {
public:
    static constexpr uint32_t NEGOTIATE_UNICODE = 0x00000001;
    static constexpr uint32_t NEGOTIATE_OEM = 0x00000002;
    static constexpr uint32_t REQUEST_TARGET = 0x00000004;
    static constexpr uint32_t NEGOTIATE_SIGN = 0x00000010;
    static constexpr uint32_t NEGOTIATE_SEAL = 0x00000020;
    static constexpr uint32_t NEGOTIATE_LM_KEY = 0x00000080;
    static constexpr uint32_t NEGOTIATE_NTLM = 0x00000200;
    static constexpr uint32_t TARGET_TYPE_DOMAIN = 0x00010000;
    static constexpr uint32_t TARGET_TYPE_SERVER = 0x00020000;
    static constexpr uint32_t NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;
    static constexpr uint32_t NEGOTIATE_TARGET_INFO = 0x00800000;
    static constexpr uint32_t NEGOTIATE_128 = 0x20000000;
    static constexpr uint32_t NEGOTIATE_KEY_EXCH = 0x40000000;
    static constexpr uint32_t NEGOTIATE_56 = 0x80000000;
    static constexpr uint32_t DEFAULT_FLAGS = 0xE008B297;
    // AUTHENTICATE with a MIC: Version (zero) at 64, the MIC at 72, payload
    // from 88.
    static constexpr uint32_t MIC_OFFSET = 72;
    static constexpr uint32_t MIC_SIZE = 16;

    NtlmSSP();
    NtlmSSP(const std::string& domain, const std::string& workstation, const std::string& user,
            const std::string& password, uint32_t flags, int32_t version, bool genLMResponse);
    NtlmSSP(const NtlmSSP&) = delete;
    NtlmSSP& operator=(const NtlmSSP&) = delete;
    ~NtlmSSP();

    void init(const std::string& domain, const std::string& workstation, const std::string& user,
              const std::string& password, uint32_t flags, int32_t version, bool genLMResponse);
    // The NT hash for callers that hold no password.
    void setNtHash(const std::string& hash);

    // Initiator.
    void genNegotiate(NetBuf& buffer);
    std::string genNegotiate();
    void setMsgType2(NetBuf& buffer);
    void setMsgType2(const std::string& bytes);
    void ntlmAuth3(NetBuf& buffer);
    std::string ntlmAuth3();
    std::string answerChallenge(const std::string& challenge);
    // The next n bytes at the buffer's cursor, in place; the cursor moves on.
    void cryptOutbound(NetBuf& buffer, uint32_t n);
    void cryptInbound(NetBuf& buffer, uint32_t n);

    // Acceptor.
    void setMsgType1(NetBuf& buffer);
    void setMsgType1(const std::string& bytes);
    std::string genChallenge(const std::string& nbDomain, const std::string& nbComputer,
                             const std::string& dnsDomain, const std::string& dnsComputer,
                             const std::string& dnsTree);
    void setMsgType3(NetBuf& buffer);
    void setMsgType3(const std::string& bytes);

    // Signature and message type; NTLMException 0xC00000EF otherwise.
    void chkSigAndMsgType(NetBuf& buffer, uint32_t type);
    static uint32_t challengeFlags(uint32_t clientFlags);
    static std::string genTargetInfo(const std::string& nbDomain, const std::string& nbComputer,
                                     const std::string& dnsDomain, const std::string& dnsComputer,
                                     const std::string& dnsTree);

    void genClientChallenge();
    void setNtlmV2Hash();
    void genNtlmResponse();
    void genLmResponse();
    void genLmV2Response();
    void genNtlmV2ResponseAndSessKey();
    // NTLMv2 against a server whose target information carries a
    // timestamp: the AUTHENTICATE then carries a MIC and the blob says so.
    bool micWanted() const;
    // HMAC-MD5 under the exported session key over NEGOTIATE, CHALLENGE and
    // the AUTHENTICATE given (its MIC field zero).
    std::string messageMic(const void* authenticate, size_t length) const;
    void genResponses();
    // MD5 of the exported session key and the magic text with its 0 byte.
    std::string deriveKey(const char* magic) const;
    void computeFixedKeys(const std::string& serverChallenge, const std::string& clientChallenge,
                          const std::string& targetInfo);
    void traceHex(const char* title, const void* data, size_t len) const;

    bool fixedValues = false;
    int32_t version = 2;
    bool genLMResponse = false;
    uint32_t negotiateFlags = 0;
    uint32_t serverFlags = 0;
    std::string domain;
    std::string workstation;
    std::string user;
    std::string password;
    std::string ntHash;
    std::string targetInfo;
    // The NEGOTIATE as sent and the CHALLENGE as received: the MIC covers
    // both with the AUTHENTICATE.
    std::string negotiateMessage;
    std::string challengeMessage;
    std::string clientChallenge;
    std::string serverChallenge;
    std::string lmResponse;
    std::string ntResponse;
    std::string exportedSessionKey;
    std::string sessionBaseKey;
    std::string clientSigningKey;
    std::string serverSigningKey;
    std::string clientSealingKey;
    std::string serverSealingKey;
    std::shared_ptr<HMacMD5> ntlmV2Mac;
    std::shared_ptr<HMacMD5> clientSignMac;
    std::shared_ptr<HMacMD5> serverSignMac;
    std::shared_ptr<Arc4> clientSealRc4;
    std::shared_ptr<Arc4> serverSealRc4;

    static const char* const CLIENT_SIGN_MAGIC;
    static const char* const SERVER_SIGN_MAGIC;
    static const char* const CLIENT_SEAL_MAGIC;
    static const char* const SERVER_SEAL_MAGIC;

private:
    void keyDerivedObjects();
    static void crypt(Arc4* rc4, NetBuf& buffer, uint32_t n);
};

}  // namespace vexo
