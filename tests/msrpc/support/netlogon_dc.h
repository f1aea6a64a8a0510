// The DC side of NETLOGON's challenge, authenticate and authenticator
// chain, for the client's tests, computed with the crypto layer: it answers
// NetrServerReqChallenge and NetrServerAuthenticate2/3, checks the client's
// credential and authenticators and returns its own. No GoogleTest in here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/msrpc/support/responder_transport.h"

namespace vexo::test {

// An NDR reader over a stub (little-endian), for the tests' decoding.
class StubReader {
public:
    explicit StubReader(const std::string& stub) : m_stub(stub) {}
    uint32_t u32();
    uint16_t u16();
    std::string bytes(size_t n);
    // A conformant varying UTF-16 string of ASCII text (terminator dropped).
    std::string string();
    void align(size_t n);
    size_t offset() const { return m_at; }
    size_t left() const { return m_stub.size() - m_at; }

private:
    const std::string& m_stub;
    size_t m_at = 0;
};

class NetlogonDc {
public:
    std::string machineKey;
    std::string serverChallenge = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // Answers to the authenticate requests in order (0 = accept); the
    // last one repeats.
    std::vector<uint32_t> authenticateStatus{0};
    // The flags the DC returns.
    uint32_t serverFlags = 0x612FFFFF;
    bool wrongServerCredential = false;
    uint32_t challengeFault = 0;

    // What it saw.
    std::vector<std::string> clientChallenges;
    std::vector<std::string> clientCredentials;
    std::vector<uint32_t> requestedFlags;
    std::string sessionKey;
    std::string storedCredential;
    uint32_t negotiated = 0;

    // NetrServerReqChallenge and NetrServerAuthenticate2/3; anything else
    // goes to `other`.
    RpcAnswer answer(uint16_t opnum, const std::string& stub);
    // Checks an authenticator against the chain (false when it does not
    // verify) and gives the return authenticator's credential.
    bool stepAuthenticator(const std::string& credential, uint32_t timestamp, std::string& returned);

    std::string credential(const std::string& input) const;

private:
    size_t m_authenticates = 0;
};

// The authenticator of a NetrLogonSamLogon request (credential and
// timestamp): the reader starts at the stub's beginning and ends after it.
std::pair<std::string, uint32_t> readLogonAuthenticator(StubReader& reader);

// The first four bytes as a little-endian word; the bytes with value added
// to that word.
uint32_t NetlogonDcWord(const std::string& bytes);
std::string addToFirstWord(std::string bytes, uint32_t value);

}  // namespace vexo::test
