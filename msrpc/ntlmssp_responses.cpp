// NtlmSSP: the challenge responses (NTLMv2, v1, LM), the session keys and
// the four derived signing and sealing keys.
#include <cstring>

#include "crypto/kcrypt.h"
#include "msrpc/ntlmssp.h"
#include "msrpc/ntlmssp_avpairs.h"
#include "msrpc/ntlmssp_secret.h"
#include "runtime/fips.h"
#include "runtime/osutil.h"
#include "wire/netbuf.h"

namespace vexo {

using ntlmssp::replace;
using ntlmssp::WipedString;

const char* const NtlmSSP::CLIENT_SIGN_MAGIC = "session key to client-to-server signing key magic constant";
const char* const NtlmSSP::SERVER_SIGN_MAGIC = "session key to server-to-client signing key magic constant";
const char* const NtlmSSP::CLIENT_SEAL_MAGIC = "session key to client-to-server sealing key magic constant";
const char* const NtlmSSP::SERVER_SEAL_MAGIC = "session key to server-to-client sealing key magic constant";

namespace {

constexpr int kArcfour = 23;
constexpr int kSignUsage = 100;
constexpr int kV2HashUsage = 101;
// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
constexpr uint64_t kEpochDelta = 11644473600ULL;
constexpr uint64_t kTicks = 10000000ULL;

// DESL: the 8-byte challenge under the three 7-byte thirds of the 16-byte
// key padded to 21 bytes.
std::string desl(const std::string& key16, const std::string& challenge)
{
    unsigned char key[21] = {};
    std::memcpy(key, key16.data(), std::min<size_t>(key16.size(), 16));
    unsigned char out[24];
    for (int i = 0; i < 3; ++i)
        DesEncrypt7(key + 7 * i, reinterpret_cast<const unsigned char*>(challenge.data()), out + 8 * i, 8);
    std::string response(reinterpret_cast<const char*>(out), sizeof(out));
    explicit_bzero(key, sizeof(key));
    explicit_bzero(out, sizeof(out));
    return response;
}

}  // namespace

void NtlmSSP::genClientChallenge() { clientChallenge = randomBytes(8, fixedValues); }

void NtlmSSP::setNtlmV2Hash()
{
    const WipedString key(ntlmV2Hash(ntHash, user, domain));
    ntlmV2Mac->setKey(key.str(), kArcfour, kV2HashUsage);
}

void NtlmSSP::genNtlmV2ResponseAndSessKey()
{
    if (fixedValues)
        serverChallenge.assign(8, '\x55');
    const uint64_t timestamp =
        fixedValues ? 0x5555555555555555ULL : (static_cast<uint64_t>(currentTime()) + kEpochDelta) * kTicks;
    std::string blob;
    ntlmssp::putLe(blob, 0x00000101, 4);  // RespType, HiRespType, Reserved1
    ntlmssp::putLe(blob, 0, 4);           // Reserved2
    ntlmssp::putLe(blob, timestamp, 8);
    blob += clientChallenge;
    ntlmssp::putLe(blob, 0, 4);  // Reserved3
    blob += micWanted() ? ntlmssp::withMicFlag(targetInfo) : targetInfo;

    const WipedString proof(ntlmV2Mac->hashBuffers(
        {{serverChallenge.data(), serverChallenge.size()}, {blob.data(), blob.size()}}));
    replace(ntResponse, proof.str() + blob);
    FipsCheckAlgorithm("NTLM");
    replace(sessionBaseKey, ntlmV2Mac->hash(proof.str().data(), proof.str().size()));
    replace(exportedSessionKey, randomBytes(16, fixedValues));
    keyDerivedObjects();
}

bool NtlmSSP::micWanted() const { return version == 2 && ntlmssp::hasAvPair(targetInfo, ntlmssp::AV_TIMESTAMP); }

std::string NtlmSSP::messageMic(const void* authenticate, size_t length) const
{
    HMacMD5 mac(exportedSessionKey, kArcfour, kSignUsage);
    return mac.hashBuffers({{negotiateMessage.data(), negotiateMessage.size()},
                            {challengeMessage.data(), challengeMessage.size()},
                            {authenticate, length}});
}

std::string NtlmSSP::deriveKey(const char* magic) const
{
    return md5HashBuffers({{exportedSessionKey.data(), exportedSessionKey.size()}, {magic, std::strlen(magic) + 1}});
}

void NtlmSSP::keyDerivedObjects()
{
    const WipedString clientSign(deriveKey(CLIENT_SIGN_MAGIC));
    const WipedString serverSign(deriveKey(SERVER_SIGN_MAGIC));
    const WipedString clientSeal(deriveKey(CLIENT_SEAL_MAGIC));
    const WipedString serverSeal(deriveKey(SERVER_SEAL_MAGIC));
    if (!clientSignMac)
        clientSignMac = std::make_shared<HMacMD5>();
    if (!serverSignMac)
        serverSignMac = std::make_shared<HMacMD5>();
    if (!clientSealRc4)
        clientSealRc4 = std::make_shared<Arc4>();
    if (!serverSealRc4)
        serverSealRc4 = std::make_shared<Arc4>();
    // Fixed values: one engine unseals what it sealed.
    clientSignMac->setKey(clientSign.str(), kArcfour, kSignUsage);
    serverSignMac->setKey(fixedValues ? clientSign.str() : serverSign.str(), kArcfour, kSignUsage);
    clientSealRc4->setKey(clientSeal.str());
    serverSealRc4->setKey(fixedValues ? clientSeal.str() : serverSeal.str());
}

void NtlmSSP::genLmV2Response()
{
    if (!genLMResponse)
        return;
    FipsCheckAlgorithm("NTLM");
    const WipedString mac(ntlmV2Mac->hashBuffers(
        {{serverChallenge.data(), serverChallenge.size()}, {clientChallenge.data(), clientChallenge.size()}}));
    replace(lmResponse, mac.str() + clientChallenge);
}

void NtlmSSP::genNtlmResponse()
{
    std::string challenge = serverChallenge;
    if ((negotiateFlags & NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0) {
        genClientChallenge();
        challenge = md5HashBuffers({{serverChallenge.data(), serverChallenge.size()},
                                    {clientChallenge.data(), clientChallenge.size()}})
                        .substr(0, 8);
    }
    challenge.resize(8, '\0');
    replace(ntResponse, desl(ntHash, challenge));
}

void NtlmSSP::genLmResponse()
{
    if ((negotiateFlags & NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0) {
        replace(lmResponse, clientChallenge + std::string(16, '\0'));
        return;
    }
    if (!genLMResponse)
        return;
    unsigned char hash[16];
    // More than 14 characters have no LM hash: no LM response then.
    if (!lmHash(password, hash))
        return;
    const WipedString key(std::string(reinterpret_cast<const char*>(hash), sizeof(hash)));
    explicit_bzero(hash, sizeof(hash));
    std::string challenge = serverChallenge;
    challenge.resize(8, '\0');
    replace(lmResponse, desl(key.str(), challenge));
}

void NtlmSSP::genResponses()
{
    if (version == 2) {
        genClientChallenge();
        setNtlmV2Hash();
        genNtlmV2ResponseAndSessKey();
        genLmV2Response();
    } else {
        genNtlmResponse();
        genLmResponse();
    }
}

void NtlmSSP::computeFixedKeys(const std::string& serverChal, const std::string& clientChal,
                               const std::string& info)
{
    serverChallenge = serverChal;
    clientChallenge = clientChal;
    targetInfo = info;
    fixedValues = true;
    setNtlmV2Hash();
    genNtlmV2ResponseAndSessKey();
    genLmV2Response();
    replace(clientSigningKey, deriveKey(CLIENT_SIGN_MAGIC));
    replace(serverSigningKey, deriveKey(SERVER_SIGN_MAGIC));
    replace(clientSealingKey, deriveKey(CLIENT_SEAL_MAGIC));
    replace(serverSealingKey, deriveKey(SERVER_SEAL_MAGIC));
}

}  // namespace vexo
