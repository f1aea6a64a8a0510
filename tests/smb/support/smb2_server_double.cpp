#include "tests/smb/support/smb2_server_double.h"

#include <cstring>
#include <random>
#include <stdexcept>

#include "tests/smb/support/openssl_oracle.h"
#include "tests/smb/support/smb_bytes.h"

namespace vexo::test {

namespace {

constexpr uint32_t kFlagResponse = 0x1;
constexpr uint32_t kFlagAsync = 0x2;
constexpr uint32_t kFlagSigned = 0x8;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSignatureAt = 48;  // in the SMB2 header
constexpr std::size_t kTransformSize = 52;

enum : uint16_t { NEGOTIATE = 0, SESSION_SETUP = 1, LOGOFF = 2, TREE_CONNECT = 3, TREE_DISCONNECT = 4, IOCTL = 11 };
constexpr uint32_t kValidateNegotiateInfo = 0x00140204;
constexpr uint32_t kServerCapabilities = 0x00000047;

uint16_t get16(const std::string& s, std::size_t at)
{
    if (at + 2 > s.size())
        throw std::runtime_error("short SMB message");
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

uint32_t get32(const std::string& s, std::size_t at)
{
    return get16(s, at) | (static_cast<uint32_t>(get16(s, at + 2)) << 16);
}

uint64_t get64(const std::string& s, std::size_t at)
{
    return get32(s, at) | (static_cast<uint64_t>(get32(s, at + 4)) << 32);
}

// DER: tag, length (short or long form), content.
std::string tlv(uint8_t tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else if (n < 0x100) {
        out.push_back('\x81');
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back('\x82');
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out + content;
}

std::string negTokenResp(int state, const std::string& token)
{
    const std::string msKerberos = fromHex("06092a864882f712010202");
    std::string fields = tlv(0xA0, tlv(0x0A, std::string(1, static_cast<char>(state))));
    fields += tlv(0xA1, msKerberos);
    fields += tlv(0xA2, tlv(0x04, token));
    return tlv(0xA1, tlv(0x30, fields));
}

}  // namespace

uint16_t le16At(const std::string& bytes, std::size_t at)
{
    return get16(bytes, at);
}

uint32_t le32At(const std::string& bytes, std::size_t at)
{
    return get32(bytes, at);
}

uint64_t le64At(const std::string& bytes, std::size_t at)
{
    return get64(bytes, at);
}

std::string le16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v)
{
    return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

std::string le64(uint64_t v)
{
    return le32(static_cast<uint32_t>(v & 0xFFFFFFFFu)) + le32(static_cast<uint32_t>(v >> 32));
}

std::string negTokenInit2()
{
    return fromHex(
        "605e06062b0601050502a0543052a024302206092a864882f712010202"
        "06092a864886f712010202060a2b06010401823702020aa32a3028a0261b24"
        "6e6f745f646566696e65645f696e5f5246433431373840706c656173655f6967"
        "6e6f7265");
}

std::string acceptCompleted(const std::string& token)
{
    return negTokenResp(0, token);
}

std::string acceptIncomplete(const std::string& token)
{
    return negTokenResp(1, token);
}

std::string smb2ResponseHeader(uint16_t command, uint32_t status, uint32_t flags, uint64_t messageId,
                               uint32_t treeId, uint64_t sessionId)
{
    std::string h = "\xFESMB";
    h += le16(64) + le16(0) + le32(status) + le16(command) + le16(1) + le32(flags) + le32(0) + le64(messageId);
    if ((flags & kFlagAsync) != 0)
        h += le64(0x0000000000000042ull);  // AsyncId
    else
        h += le32(0xFEFF) + le32(treeId);
    h += le64(sessionId) + std::string(16, '\0');
    return h;
}

std::string smb2NegotiateAnswer(uint16_t dialect, uint16_t securityMode, uint32_t maxTransact, uint32_t maxRead,
                                uint32_t maxWrite, const std::string& blob)
{
    std::string body = le16(65) + le16(securityMode) + le16(dialect) + le16(0);
    body += fromHex("00112233445566778899aabbccddeeff");  // ServerGuid
    body += le32(kServerCapabilities) + le32(maxTransact) + le32(maxRead) + le32(maxWrite);
    body += le64(0) + le64(0);
    body += le16(128) + le16(static_cast<uint16_t>(blob.size())) + le32(0);
    return smb2ResponseHeader(NEGOTIATE, 0, kFlagResponse, 0, 0, 0) + body + blob;
}

Smb2ServerDouble::Smb2ServerDouble()
    : negotiateBlob(negTokenInit2()), setup{SetupStep{0, acceptCompleted("AP-REP"), 0}}
{
}

SmbScript::Responder Smb2ServerDouble::responder(const std::shared_ptr<Smb2ServerDouble>& server)
{
    return [server](const std::string& request, int) { return server->answer(request); };
}

std::vector<std::string> Smb2ServerDouble::commands() const
{
    static const char* const names[] = {"NEGOTIATE", "SESSION_SETUP", "LOGOFF", "TREE_CONNECT", "TREE_DISCONNECT"};
    std::vector<std::string> out;
    for (const Smb2Seen& s : seen)
        out.push_back(s.command < 5 ? names[s.command] : s.command == IOCTL ? "IOCTL" : "0x" + std::to_string(s.command));
    return out;
}

std::string Smb2ServerDouble::signingKey() const
{
    if (dialect == 0x0300)
        return opensslSmb3Keys(sessionKey).signing;
    std::string key16 = sessionKey.substr(0, 16);
    key16.resize(16, '\0');
    return key16;
}

std::string Smb2ServerDouble::macOf(std::string message) const
{
    std::memset(message.data() + kSignatureAt, 0, 16);
    const std::string full = dialect == 0x0300 ? opensslCmac(signingKey(), message)
                                               : opensslHmacSha256(signingKey(), message);
    return full.substr(0, 16);
}

std::string Smb2ServerDouble::sign(std::string message) const
{
    message[16] = static_cast<char>(message[16] | kFlagSigned);  // Flags, low byte
    message.replace(kSignatureAt, 16, macOf(message));
    return message;
}

bool Smb2ServerDouble::signatureOf(const std::string& message) const
{
    if (sessionKey.empty() || message.size() < kHeaderSize)
        return false;
    return macOf(message) == message.substr(kSignatureAt, 16);
}

std::string Smb2ServerDouble::encrypt(const std::string& message, uint64_t session) const
{
    static std::mt19937 nonces(7);
    std::string nonce;
    for (int i = 0; i < 11; ++i)
        nonce.push_back(static_cast<char>(nonces() & 0xFF));
    std::string header = "\xFDSMB" + std::string(16, '\0') + nonce + std::string(5, '\0');
    header += le32(static_cast<uint32_t>(message.size())) + le16(0) + le16(1) + le64(session);
    const std::string aad = header.substr(20, 32);
    const std::string sealed = opensslCcmSeal(opensslSmb3Keys(sessionKey).serverToClient, nonce, aad, message);
    header.replace(4, 16, sealed.substr(sealed.size() - 16));
    return header + sealed.substr(0, sealed.size() - 16);
}

std::string Smb2ServerDouble::respond(const Smb2Seen& request, uint32_t status, uint32_t flags,
                                      const std::string& body, bool signIt) const
{
    const uint64_t session = request.command == NEGOTIATE ? 0 : sessionId;
    std::string laidOut = body;
    if (rewriteBody)
        rewriteBody(request.command, status, laidOut);
    std::string message =
        smb2ResponseHeader(request.command, status, flags | kFlagResponse, request.messageId, request.treeId, session) +
        laidOut;
    if (signIt)
        message = sign(message);
    if (request.encrypted)
        message = encrypt(message, request.sessionId);
    return message;
}

std::vector<std::string> Smb2ServerDouble::answer(const std::string& request)
{
    if (request.size() >= 5 && request.compare(0, 4, "\xFFSMB") == 0 && static_cast<uint8_t>(request[4]) == 0x72) {
        ++smb1Negotiates;
        return {smb2NegotiateAnswer(0x02FF, securityMode, maxTransactSize, maxReadSize, maxWriteSize, negotiateBlob)};
    }
    Smb2Seen s;
    std::string message = request;
    if (request.size() >= kTransformSize && request.compare(0, 4, "\xFDSMB") == 0) {
        const std::string nonce = request.substr(20, 11);
        const std::string aad = request.substr(20, 32);
        std::string sealed = request.substr(kTransformSize) + request.substr(4, 16);
        if (!opensslCcmOpen(opensslSmb3Keys(sessionKey).clientToServer, nonce, aad, sealed, message))
            throw std::runtime_error("the double cannot decrypt the request");
        if (get32(request, 36) != message.size() || get64(request, 44) != get64(message, 40))
            throw std::runtime_error("the request's TRANSFORM_HEADER does not describe it");
        s.encrypted = true;
    }
    if (message.size() < kHeaderSize || message.compare(0, 4, "\xFESMB") != 0)
        throw std::runtime_error("not an SMB2 request");
    s.command = get16(message, 12);
    s.flags = get32(message, 16);
    s.messageId = get64(message, 24);
    s.treeId = get32(message, 36);
    s.sessionId = get64(message, 40);
    s.signatureValid = (s.flags & kFlagSigned) != 0 && signatureOf(message);
    if (s.command == SESSION_SETUP && message.size() >= kHeaderSize + 16) {
        const uint16_t length = get16(message, kHeaderSize + 14);
        s.setupBlob = message.substr(kHeaderSize + 24, length);
    }
    s.message = message;
    seen.push_back(s);

    std::vector<std::string> answers;
    const auto pending = pendingBefore.find(s.command);
    const std::string errorBody = le16(9) + std::string(2, '\0') + le32(0) + std::string(1, '\0');
    if (pending != pendingBefore.end())
        for (int i = 0; i < pending->second; ++i)
            answers.push_back(respond(s, STATUS_PENDING, kFlagAsync, errorBody, false));
    const auto failure = failWith.find(s.command);
    if (failure != failWith.end()) {
        answers.push_back(respond(s, failure->second, 0, errorBody, established && signResponses));
        return answers;
    }
    switch (s.command) {
    case NEGOTIATE:
        answers.push_back(
            smb2NegotiateAnswer(dialect, securityMode, maxTransactSize, maxReadSize, maxWriteSize, negotiateBlob));
        answers.back().replace(24, 8, le64(s.messageId));
        if (rewriteBody) {
            std::string body = answers.back().substr(kHeaderSize);
            rewriteBody(NEGOTIATE, 0, body);
            answers.back().replace(kHeaderSize, std::string::npos, body);
        }
        break;
    case SESSION_SETUP: {
        const SetupStep& step = setup.at(std::min(m_setupIndex, setup.size() - 1));
        ++m_setupIndex;
        if (step.status == 0)
            established = true;
        const std::string body = le16(9) + le16(step.sessionFlags) + le16(72) +
                                 le16(static_cast<uint16_t>(step.blob.size())) + step.blob;
        answers.push_back(respond(s, step.status, 0, body, step.status == 0 && signResponses));
        break;
    }
    case TREE_CONNECT: {
        Smb2Seen withTree = s;
        withTree.treeId = treeId;
        const std::string body = le16(16) + std::string{'\x02', '\0'} + le32(shareFlags) + le32(0) + le32(0x001F01FF);
        answers.push_back(respond(withTree, 0, 0, body, established && signResponses));
        break;
    }
    case TREE_DISCONNECT:
    case LOGOFF:
        answers.push_back(respond(s, 0, 0, le16(4) + le16(0), established && signResponses));
        break;
    default: {
        uint32_t status = 0;
        std::string body;
        if (s.command == IOCTL && message.size() >= kHeaderSize + 8 && get32(message, kHeaderSize + 4) == kValidateNegotiateInfo) {
            ++validations;
            // What the NEGOTIATE answer said, as the server knows it.
            const std::string output = le32(kServerCapabilities) + fromHex("00112233445566778899aabbccddeeff") +
                                       le16(securityMode) + le16(dialect);
            body = le16(49) + le16(0) + le32(kValidateNegotiateInfo) + std::string(16, '\xFF') + le32(0) + le32(0) +
                   le32(kHeaderSize + 48) + le32(static_cast<uint32_t>(output.size())) + le32(0) + le32(0) + output;
            answers.push_back(respond(s, 0, 0, body, established && signResponses));
            break;
        }
        if (fileCommand && fileCommand(s, status, body)) {
            answers.push_back(respond(s, status, 0, status != 0 && body.empty() ? errorBody : body,
                                      established && signResponses));
            break;
        }
        answers.push_back(respond(s, 0xC00000BB, 0, errorBody, established && signResponses));
        break;
    }
    }
    return answers;
}

}  // namespace vexo::test
