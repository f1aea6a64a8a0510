#include "tests/msrpc/support/netlogon_dc.h"

#include <stdexcept>

#include "crypto/kcrypt.h"

namespace vexo::test {

namespace {

constexpr uint32_t kAes = 0x01000000;
constexpr uint32_t kStrong = 0x00004000;

std::string le32s(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
}

uint32_t readLe32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

void addFirstWord(std::string& bytes, uint32_t value)
{
    const uint32_t sum = readLe32(bytes, 0) + value;
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(sum >> (8 * i));
}

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

uint32_t NetlogonDcWord(const std::string& bytes) { return readLe32(bytes, 0); }

std::string addToFirstWord(std::string bytes, uint32_t value)
{
    addFirstWord(bytes, value);
    return bytes;
}

uint32_t StubReader::u32()
{
    align(4);
    if (left() < 4)
        throw std::runtime_error("stub too short");
    const uint32_t v = readLe32(m_stub, m_at);
    m_at += 4;
    return v;
}

uint16_t StubReader::u16()
{
    align(2);
    if (left() < 2)
        throw std::runtime_error("stub too short");
    const uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(m_stub[m_at]) | (static_cast<uint8_t>(m_stub[m_at + 1]) << 8));
    m_at += 2;
    return v;
}

std::string StubReader::bytes(size_t n)
{
    if (left() < n)
        throw std::runtime_error("stub too short");
    const std::string out = m_stub.substr(m_at, n);
    m_at += n;
    return out;
}

std::string StubReader::string()
{
    u32();
    u32();
    const uint32_t count = u32();
    const std::string units = bytes(2 * static_cast<size_t>(count));
    std::string text;
    for (size_t i = 0; i < units.size(); i += 2)
        if (units[i] != '\0' || units[i + 1] != '\0')
            text += units[i];
    return text;
}

void StubReader::align(size_t n)
{
    while (m_at % n != 0)
        ++m_at;
}

std::string NetlogonDc::credential(const std::string& input) const
{
    if ((negotiated & kAes) != 0) {
        KCrypt aes(-200, sessionKey, 0);
        std::string out;
        aes.encrypt(input.data(), 8, out, nullptr);
        return out;
    }
    unsigned char out[8];
    DesEncrypt14(u(sessionKey), u(input), out, 8);
    return std::string(reinterpret_cast<const char*>(out), 8);
}

RpcAnswer NetlogonDc::answer(uint16_t opnum, const std::string& stub)
{
    StubReader r(stub);
    if (opnum == 4) {
        if (challengeFault != 0)
            return {"", challengeFault};
        clientChallenges.push_back(stub.substr(stub.size() - 8));
        return {serverChallenge + le32s(0), 0};
    }
    if (opnum != 15 && opnum != 26)
        throw std::runtime_error("not a set-up operation");
    r.u32();
    r.string();
    r.string();
    r.u16();
    r.string();
    const std::string clientCredential = r.bytes(8);
    const uint32_t flags = r.u32();
    clientCredentials.push_back(clientCredential);
    requestedFlags.push_back(flags);
    const uint32_t status = authenticateStatus[std::min(m_authenticates, authenticateStatus.size() - 1)];
    ++m_authenticates;
    const std::string tail = opnum == 26 ? le32s(1104) : std::string();
    if (status != 0)
        return {std::string(8, '\0') + le32s(serverFlags) + tail + le32s(status), 0};
    negotiated = flags;
    const std::string& cc = clientChallenges.back();
    const std::string& sc = serverChallenge;
    if ((flags & kAes) != 0) {
        std::string mac;
        hmacSha256(machineKey, cc + sc, mac);
        sessionKey = mac.substr(0, 16);
    } else if ((flags & kStrong) != 0) {
        const std::string zeros(4, '\0');
        const std::string digest = md5HashBuffers({{zeros.data(), 4}, {cc.data(), 8}, {sc.data(), 8}});
        HMacMD5 mac(machineKey, 23, 100);
        sessionKey = mac.hash(digest.data(), digest.size());
    } else {
        std::string sum(8, '\0');
        for (size_t half = 0; half < 8; half += 4) {
            const uint32_t v = readLe32(cc, half) + readLe32(sc, half);
            for (size_t i = 0; i < 4; ++i)
                sum[half + i] = static_cast<char>(v >> (8 * i));
        }
        unsigned char middle[8], out[8];
        DesEncrypt7(u(machineKey), u(sum), middle, 8);
        DesEncrypt7(u(machineKey) + 9, middle, out, 8);
        sessionKey = std::string(reinterpret_cast<const char*>(out), 8) + std::string(8, '\0');
    }
    if (credential(cc) != clientCredential)
        return {std::string(8, '\0') + le32s(serverFlags) + tail + le32s(0xC0000022), 0};
    storedCredential = clientCredential;
    std::string serverCredential = credential(sc);
    if (wrongServerCredential)
        serverCredential[0] = static_cast<char>(serverCredential[0] ^ 1);
    return {serverCredential + le32s(serverFlags) + tail + le32s(0), 0};
}

bool NetlogonDc::stepAuthenticator(const std::string& credentialIn, uint32_t timestamp, std::string& returned)
{
    addFirstWord(storedCredential, timestamp);
    if (credential(storedCredential) != credentialIn)
        return false;
    addFirstWord(storedCredential, 1);
    returned = credential(storedCredential);
    return true;
}

std::pair<std::string, uint32_t> readLogonAuthenticator(StubReader& r)
{
    // The server and computer names, then the authenticator's referent.
    r.u32();
    r.string();
    r.u32();
    r.string();
    r.u32();
    std::string credential = r.bytes(8);
    const uint32_t timestamp = r.u32();
    return {credential, timestamp};
}

}  // namespace vexo::test
