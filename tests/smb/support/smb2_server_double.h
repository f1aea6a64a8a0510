// A small SMB 2.0.2 / 3.0 server for the chain's tests, as the responder of
// a SmbScript: it answers NEGOTIATE (and an SMB1 NEGOTIATE, with the SMB2
// answer a multi-protocol server gives), SESSION_SETUP from a script of
// steps, TREE_CONNECT, TREE_DISCONNECT, LOGOFF and
// FSCTL_VALIDATE_NEGOTIATE_INFO (from its own negotiate values); once a set-up step
// succeeds it signs its answers with the session key (HMAC-SHA256 for
// 0x0202, AES-CMAC with the derived key for 0x0300), checks the signatures
// of signed requests, and decrypts transforms and encrypts their answers.
// Every key, signature and cipher here is OpenSSL's (openssl_oracle.h),
// never the code under test's. No GoogleTest in here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/smb/support/scripted_server.h"

namespace vexo::test {

// One request as the double read it.
struct Smb2Seen {
    uint16_t command = 0;
    uint32_t flags = 0;
    uint64_t messageId = 0;
    uint32_t treeId = 0;
    uint64_t sessionId = 0;
    // It came in a TRANSFORM_HEADER (decrypted here).
    bool encrypted = false;
    // Signed (flag 0x8) with the signature OpenSSL computes for it.
    bool signatureValid = false;
    // SESSION_SETUP: the security buffer.
    std::string setupBlob;
    // The plain SMB2 message.
    std::string message;
};

class Smb2ServerDouble {
public:
    static constexpr uint32_t STATUS_PENDING = 0x00000103;
    static constexpr uint32_t STATUS_MORE_PROCESSING_REQUIRED = 0xC0000016;

    struct SetupStep {
        uint32_t status = 0;
        std::string blob;
        uint16_t sessionFlags = 0;
    };

    Smb2ServerDouble();

    uint16_t dialect = 0x0300;
    uint16_t securityMode = 3;
    uint32_t maxTransactSize = 8u << 20;
    uint32_t maxReadSize = 8u << 20;
    uint32_t maxWriteSize = 8u << 20;
    // Default: a domain controller's NegTokenInit2 (negTokenInit2()).
    std::string negotiateBlob;
    // One per SESSION_SETUP (the last repeats). Default: success with
    // acceptCompleted("AP-REP").
    std::vector<SetupStep> setup;
    uint64_t sessionId = 0x0000400000000005ull;
    uint32_t treeId = 0x00000007;
    uint32_t shareFlags = 0;
    // Signs (and for 0x0300 encrypts) once a set-up step succeeded.
    std::string sessionKey;
    bool signResponses = true;
    // Interim STATUS_PENDING answers in front of the final one, by command.
    std::map<uint16_t, int> pendingBefore;
    // An error status instead of the answer, by command.
    std::map<uint16_t, uint32_t> failWith;

    // Answers the file, pipe and directory commands: status and body of the
    // answer; false leaves the command unknown (STATUS_NOT_SUPPORTED).
    std::function<bool(const Smb2Seen& request, uint32_t& status, std::string& body)> fileCommand;

    // Rewrites the body of each answer (after its header) before it is
    // signed or encrypted, as a server that lays its answers out otherwise
    // would; the answer's command and status come with it.
    std::function<void(uint16_t command, uint32_t status, std::string& body)> rewriteBody;

    std::vector<Smb2Seen> seen;
    int smb1Negotiates = 0;
    // FSCTL_VALIDATE_NEGOTIATE_INFO requests answered (with what this
    // server's NEGOTIATE answer says).
    int validations = 0;
    bool established = false;

    std::vector<std::string> answer(const std::string& request);
    static SmbScript::Responder responder(const std::shared_ptr<Smb2ServerDouble>& server);

    // The commands seen, in order ("NEGOTIATE", "SESSION_SETUP"...).
    std::vector<std::string> commands() const;

private:
    std::string signingKey() const;
    // The MAC of a message with its signature field zeroed (flags as they are).
    std::string macOf(std::string message) const;
    std::string sign(std::string message) const;
    bool signatureOf(const std::string& message) const;
    std::string encrypt(const std::string& message, uint64_t session) const;
    std::string respond(const Smb2Seen& request, uint32_t status, uint32_t flags, const std::string& body,
                        bool signIt) const;
    std::size_t m_setupIndex = 0;
};

// An SMB2 header of a response (64 bytes).
std::string smb2ResponseHeader(uint16_t command, uint32_t status, uint32_t flags, uint64_t messageId,
                               uint32_t treeId, uint64_t sessionId);
// A NEGOTIATE response of that dialect with that security blob.
std::string smb2NegotiateAnswer(uint16_t dialect, uint16_t securityMode, uint32_t maxTransact, uint32_t maxRead,
                                uint32_t maxWrite, const std::string& blob);
// The NegTokenInit2 a domain controller sends with its NEGOTIATE answer.
std::string negTokenInit2();
// A NegTokenResp: accept-completed, Microsoft Kerberos, `token` as response.
std::string acceptCompleted(const std::string& token);
// The same with negState accept-incomplete (1).
std::string acceptIncomplete(const std::string& token);

std::string le16(uint16_t v);
// Little-endian values inside a byte string.
uint16_t le16At(const std::string& bytes, std::size_t at);
uint32_t le32At(const std::string& bytes, std::size_t at);
uint64_t le64At(const std::string& bytes, std::size_t at);
std::string le32(uint32_t v);
std::string le64(uint64_t v);

}  // namespace vexo::test
