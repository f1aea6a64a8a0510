/*
 * Builds SMB1 answers byte by byte and signs them the way the client will check them. A request
 * goes through Smb1ServerDouble::answer, which picks the body by command, copies the request's
 * identifiers into the header and signs last. The session key and the count of requests since the
 * negotiation are the state that signing depends on. The free functions do the same steps for
 * tests that build single messages.
 */
#include "tests/smb/support/smb1_server_double.h"

#include "tests/smb/support/openssl_oracle.h"
#include "tests/smb/support/smb2_server_double.h"

namespace vexo::test {

namespace {

constexpr uint8_t SESSION_SETUP_ANDX = 0x73;
constexpr uint8_t TREE_CONNECT_ANDX = 0x75;
constexpr std::size_t kSignatureAt = 14;
constexpr std::size_t kTidAt = 24;
constexpr std::size_t kPidHighAt = 12;
constexpr std::size_t kPidLowAt = 26;
constexpr std::size_t kMidAt = 30;


// Counted from the start of the message: 32 header bytes, 1 for the word count, 20 for ten words,
// 2 for the byte count and 1 of padding make 56.
constexpr std::size_t kParamsAt = 56;

}  // namespace

std::string smb1Echoed(const std::string& request, std::string smb)
{
    smb.replace(kPidHighAt, 2, request.substr(kPidHighAt, 2));
    smb.replace(kPidLowAt, 2, request.substr(kPidLowAt, 2));
    smb.replace(kMidAt, 2, request.substr(kMidAt, 2));
    return smb;
}

std::string smb1Message(uint8_t command, uint32_t status, const std::string& words, const std::string& bytes,
                        uint16_t mid)
{
    std::string smb = "\xFFSMB";
    smb += static_cast<char>(command);
    smb += le32(status) + '\x98' + le16(0xC803) + le16(0) + std::string(8, '\0') + le16(0) + le16(0) + le16(0xFEFF) +
           le16(100) + le16(mid);
    // The count is in 16-bit words, so `words` must have an even length.
    smb += static_cast<char>(words.size() / 2);
    return smb + words + le16(static_cast<uint16_t>(bytes.size())) + bytes;
}

std::string smb1Signed(const std::string& key, uint32_t sequence, std::string smb)
{
    // The flag must be set before hashing because the digest covers it. The sequence number stands
    // in the signature field during the hash and is then overwritten by the first 8 digest bytes.
    // Any change to the message after this makes the signature wrong, so identifiers and TID have
    // to be in place beforehand.
    smb.replace(10, 2, le16(static_cast<uint16_t>(le16At(smb, 10) | 0x0004)));
    smb.replace(kSignatureAt, 8, le32(sequence) + le32(0));
    smb.replace(kSignatureAt, 8, opensslMd5(key + smb).substr(0, 8));
    return smb;
}

std::string smb1SetupSuccess(const std::string& key, uint32_t sequence, const std::string& blob,
                             const std::string& request)
{
    // The braces build a two-character string, NUL included; 0xFF means that no further AndX
    // command follows. The fourth word gives the length of the blob that opens the byte section.
    const std::string words = std::string{'\xFF', '\0'} + le16(0) + le16(0) + le16(static_cast<uint16_t>(blob.size()));
    return smb1Signed(key, sequence, smb1Echoed(request, smb1Message(SESSION_SETUP_ANDX, 0, words, blob)));
}

void smb1Trans2Answer(const std::string& params, const std::string& data, std::string& words, std::string& bytes)
{
    const auto paramCount = static_cast<uint16_t>(params.size());
    // Rounds up to a multiple of 4: 2 parameter bytes end at 58, so the data starts at 60 after 2
    // bytes of padding.
    const auto dataAt = static_cast<uint16_t>((kParamsAt + params.size() + 3) / 4 * 4);
    const auto dataCount = static_cast<uint16_t>(data.size());
    words = le16(paramCount) + le16(dataCount) + le16(0) + le16(paramCount) + le16(kParamsAt) + le16(0) +
            le16(dataCount) + le16(data.empty() ? 0 : dataAt) + le16(0) + le16(0);
    bytes = std::string(1, '\0') + params;
    if (!data.empty())
        bytes += std::string(dataAt - kParamsAt - params.size(), '\0') + data;
}

std::vector<std::string> Smb1ServerDouble::answer(const std::string& request)
{
    // 32 header bytes and the word count are the least a request can have. Anything else gets no
    // answer at all.
    if (request.size() < 33 || request.compare(0, 4, "\xFFSMB") != 0)
        return {};
    const auto command = static_cast<uint8_t>(request[4]);
    // The negotiation is answered unsigned and is not counted, so the sequence numbers after it
    // run 1, 3, 5. The canned answer must be at least a header long for the identifiers to be
    // replaced.
    if (command == 0x72)
        return {smb1Echoed(request, negotiateAnswer)};
    // The set-up request went out as sequence 0: every answer is the
    // request's number plus one, counted from there.
    const uint32_t sequence = 2 * m_requests++ + 1;
    const uint16_t mid = le16At(request, kMidAt);
    if (command == SESSION_SETUP_ANDX)
        return {smb1SetupSuccess(sessionKey, sequence, acceptCompleted("AP-REP"), request)};
    if (command == TREE_CONNECT_ANDX) {
        std::string smb = smb1Message(command, 0, std::string{'\xFF', '\0'} + le16(0) + le16(0), "", mid);
        smb.replace(kTidAt, 2, le16(9));
        return {smb1Signed(sessionKey, sequence, smb1Echoed(request, smb))};
    }
    seen.push_back(request);
    uint32_t status = 0;
    std::string words;
    std::string bytes;
    // Without a handler, the answer is a success with no words and no bytes.
    if (fileCommand)
        fileCommand(request, status, words, bytes);
    std::string smb = smb1Message(command, status, words, bytes, mid);
    smb.replace(kTidAt, 2, le16(9));
    // Error answers are signed too, as a signing server's are.
    return {smb1Signed(sessionKey, sequence, smb1Echoed(request, smb))};
}

SmbScript::Responder Smb1ServerDouble::responder(const std::shared_ptr<Smb1ServerDouble>& server)
{
    return [server](const std::string& request, int) { return server->answer(request); };
}

}  // namespace vexo::test
