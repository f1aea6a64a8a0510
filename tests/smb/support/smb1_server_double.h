// A small SMB1 (NT LM 0.12) server for the client's tests, as the responder
// of a SmbScript: the NEGOTIATE answer it is given (a captured one of the
// lab's DC), a one-leg SESSION_SETUP_ANDX, TREE_CONNECT_ANDX, then what
// `fileCommand` answers, each with the request's PID and MID. Answers after
// the negotiation, errors included, carry the MD5 signature over the
// session key and the sequence number the client expects. No GoogleTest in
// here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/smb/support/scripted_server.h"

namespace vexo::test {

class Smb1ServerDouble {
public:
    std::string negotiateAnswer;
    std::string sessionKey;
    // The answer to every request after the tree connect: its status, its
    // parameter words and its bytes.
    std::function<void(const std::string& request, uint32_t& status, std::string& words, std::string& bytes)>
        fileCommand;
    // Every request after the tree connect, in order.
    std::vector<std::string> seen;

    std::vector<std::string> answer(const std::string& request);
    static SmbScript::Responder responder(const std::shared_ptr<Smb1ServerDouble>& server);

private:
    uint32_t m_requests = 0;
};

// An SMB1 answer (any PID, UID 100, the request's MID when given): header,
// WordCount, `words`, ByteCount, `bytes`.
std::string smb1Message(uint8_t command, uint32_t status, const std::string& words, const std::string& bytes,
                        uint16_t mid = 7);
// `smb` flagged as signed, with the first 8 bytes of MD5(key, smb with
// `sequence` in its signature field) as signature.
std::string smb1Signed(const std::string& key, uint32_t sequence, std::string smb);
// `smb` with the request's PID and MID, as a server answers.
std::string smb1Echoed(const std::string& request, std::string smb);
// A SESSION_SETUP_ANDX success carrying `blob` that answers `request`,
// signed.
std::string smb1SetupSuccess(const std::string& key, uint32_t sequence, const std::string& blob,
                             const std::string& request);
// The words and bytes of a TRANS2 answer: the parameters at offset 56, the
// data at the next multiple of 4.
void smb1Trans2Answer(const std::string& params, const std::string& data, std::string& words, std::string& bytes);

}  // namespace vexo::test
