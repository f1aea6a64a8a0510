// NetLogon: construction and the secure-channel set-up (challenges,
// authenticate with the AES fall-back, session keys, credentials and the
// authenticator chain).
#include "msrpc/netlogon.h"

#include <cstring>
#include <ctime>

#include "crypto/kcrypt.h"
#include "msrpc/hostpwd.h"
#include "msrpc/netlogon_wire.h"
#include "msrpc/rpcerror.h"
#include "msrpc/schannel.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/random_util.h"
#include "runtime/ulkexcept.h"
#include "msrpc/wipe_bytes.h"

namespace vexo {

using netlogon::channel;
using netlogon::diagChannel;

namespace {

// The PrimaryName referent of the set-up calls.
constexpr uint32_t kPrimaryReferent = 0x0014FCF8;
// A workstation secure channel.
constexpr uint16_t kWorkstationChannel = 2;
constexpr uint32_t kAccessDeniedFault = 5;

void addLe32(std::string& bytes, uint32_t value)
{
    uint32_t first = netlogon::readLe32(bytes, 0) + value;
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(first >> (8 * i));
}

const unsigned char* unsignedBytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

LogonLevelInfo::~LogonLevelInfo()
{
    detail::wipeBytes(lmChallenge);
    detail::wipeBytes(ntResponse);
    detail::wipeBytes(logonData);
}

NetLogon::NetLogon(std::shared_ptr<RPCTransport> transport, std::shared_ptr<RpcSec> rpcSec)
    : RPCClient(std::move(transport), std::move(rpcSec)), m_des7(&DesEncrypt7)
{
    m_request.setSensitive(true);
    m_response.setSensitive(true);
}

NetLogon::NetLogon(std::shared_ptr<RPCTransport> transport) : RPCClient(std::move(transport)), m_des7(&DesEncrypt7)
{
    m_request.setSensitive(true);
    m_response.setSensitive(true);
}

NetLogon::~NetLogon()
{
    detail::wipeBytes(m_sessionKey);
    detail::wipeBytes(m_clientCredential);
    detail::wipeBytes(m_storedCredential);
    detail::wipeBytes(m_clientChallenge);
}

uint32_t NetLogon::replyStatus(NetBuf& reply, uint64_t minimum, const char* operation) const
{
    const uint64_t start = reply.cursorOffset();
    if (reply.size() < start + minimum + 4)
        netlogon::malformedReply(__FILE__, __LINE__, operation);
    return reply.getUint32At(static_cast<uint32_t>(reply.size() - 4));
}

void NetLogon::requestChallenge(const std::string& server, const std::string& computer)
{
    VEXO_LOG(diagChannel(), Logger::DIAG, "requestChallenge - server=%s, computer=%s\n", server.c_str(),
             computer.c_str());
    m_logonServer = "\\\\" + server;
    m_computerName = computer;
    m_workstationName = "\\\\" + computer;
    m_accountName = computer + "$";
    {
        std::string challenge = Generate(8);
        m_clientChallenge.assign(challenge);
        detail::wipeBytes(challenge);
    }
    NetBuf request;
    request.putUint32(kPrimaryReferent);
    netlogon::putString(request, m_logonServer, true);
    netlogon::putString(request, m_computerName, false);
    request.putData(m_clientChallenge.data(), 8);
    request.setCursor(0);

    uint32_t status = 0;
    try {
        NetBuf reply;
        transaction(OP_REQ_CHALLENGE, request, reply);
        status = replyStatus(reply, 8, "NetLogon::requestChallenge");
        if (status == 0)
            m_serverChallenge = reply.getBytes(8);
    } catch (const RPCException& e) {
        status = static_cast<uint32_t>(e.rc());
        if (status == kAccessDeniedFault)
            status = STATUS_TRUST_FAILURE;
        if (status == 0)
            throw;
    }
    if (status != 0)
        raiseRpc(__FILE__, __LINE__, status, "NetLogon::requestChallenge failed");
}

void NetLogon::authenticate(const std::string& machineKey, uint32_t flags, bool useAuthen3)
{
    VEXO_LOG(diagChannel(), Logger::DIAG, "authenticate - useAuthen3=%d.\n", useAuthen3 ? 1 : 0);
    m_negotiateFlags = flags;
    if (FipsModeEnabled()) {
        VEXO_LOG(channel(), Logger::DEBUG, "%s",
                 "NetLogon::authenticate - in FIPS Mode, set AES Encryption and SHA2 hashing bit (disable RC4) in "
                 "negotiable options.");
        m_negotiateFlags &= ~NEG_RC4;
    }
    m_negotiateFlags |= NEG_AES;
    const uint16_t opnum = useAuthen3 ? OP_AUTHENTICATE3 : OP_AUTHENTICATE2;
    for (;;) {
        computeSessionKey(machineKey);
        m_clientCredential = computeCredential(m_clientChallenge);
        m_storedCredential = m_clientCredential;
        m_sequence = static_cast<uint32_t>(std::time(nullptr));

        NetBuf request;
        request.setSensitive(true);
        request.putUint32(kPrimaryReferent);
        netlogon::putString(request, m_logonServer, true);
        netlogon::putString(request, m_accountName, false);
        request.putUint16(kWorkstationChannel);
        netlogon::pad(request, 4);
        netlogon::putString(request, m_computerName, false);
        request.putData(m_clientCredential.data(), 8);
        netlogon::pad(request, 4);
        request.putUint32(m_negotiateFlags);
        request.setCursor(0);

        NetBuf reply;
        reply.setSensitive(true);
        transaction(opnum, request, reply);
        const uint32_t status = replyStatus(reply, 12, "NetLogon::authenticate");
        const std::string serverCredential = reply.getBytes(8);
        const uint32_t serverFlags = reply.getUint32();
        if (status == 0) {
            if (serverCredential != computeCredential(m_serverChallenge))
                raiseRpc(__FILE__, __LINE__, STATUS_ACCESS_DENIED,
                         "NetLogon::authenticate - server credential mismatch");
            return;
        }
        if (status != STATUS_ACCESS_DENIED)
            raiseRpc(__FILE__, __LINE__, status, "NetLogon::authenticate failed");
        if ((m_negotiateFlags & NEG_AES) == 0 || (serverFlags & NEG_AES) != 0)
            raiseRpc(__FILE__, __LINE__, STATUS_TRUST_FAILURE, "NetLogon::authenticate failed");
        if (FipsModeEnabled())
            raiseRpc(__FILE__, __LINE__, 0xC00000BB,
                     "NetLogon::authenticate - in FIPS Mode, failed due to DC does not support AES session key");
        m_negotiateFlags &= ~NEG_AES;
        VEXO_LOG(channel(), Logger::DEBUG, "%s", "NetLogon::authenticate - retry by unsetting AES session key.");
    }
}

void NetLogon::computeSessionKey(const std::string& machineKey)
{
    const std::string& cc = m_clientChallenge;
    const std::string& sc = m_serverChallenge;
    std::string key;
    if ((m_negotiateFlags & NEG_AES) != 0) {
        std::string mac;
        hmacSha256(machineKey, cc + sc, mac);
        key.assign(mac, 0, 16);
        detail::wipeBytes(mac);
    } else if ((m_negotiateFlags & NEG_STRONG_KEYS) != 0) {
        const uint8_t zeros[4] = {};
        std::string digest = md5HashBuffers({{zeros, 4}, {cc.data(), 8}, {sc.data(), 8}});
        HMacMD5 mac(machineKey, 23, 100);
        key = mac.hash(digest.data(), digest.size());
        detail::wipeBytes(digest);
    } else {
        // Two 32-bit sums; no carry from the first into the second.
        std::string sum(8, '\0');
        for (size_t half = 0; half < 8; half += 4) {
            const uint32_t value = netlogon::readLe32(cc, half) + netlogon::readLe32(sc, half);
            for (size_t i = 0; i < 4; ++i)
                sum[half + i] = static_cast<char>(value >> (8 * i));
        }
        if (machineKey.size() < 16)
            raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "NetLogon::computeSessionKey - bad machine key");
        uint8_t middle[8];
        uint8_t out[8];
        m_des7(unsignedBytes(machineKey), unsignedBytes(sum), middle, 8);
        m_des7(unsignedBytes(machineKey) + 9, middle, out, 8);
        key.assign(reinterpret_cast<const char*>(out), 8);
        key.append(8, '\0');
        explicit_bzero(middle, sizeof middle);
        explicit_bzero(out, sizeof out);
    }
    detail::wipeBytes(m_sessionKey);
    m_sessionKey.swap(key);
}

void NetLogon::des14(const std::string& key, const uint8_t* input, uint8_t* output) const
{
    if (key.size() < 14)
        raiseRpc(__FILE__, __LINE__, STATUS_INVALID_PARAMETER, "NetLogon - no session key");
    uint8_t middle[8];
    m_des7(unsignedBytes(key), input, middle, 8);
    m_des7(unsignedBytes(key) + 7, middle, output, 8);
    explicit_bzero(middle, sizeof middle);
}

std::string NetLogon::computeCredential(const std::string& input) const
{
    std::string out = input.substr(0, 8);
    out.resize(8, '\0');
    if ((m_negotiateFlags & NEG_AES) != 0) {
        aesCfb8Crypt(reinterpret_cast<uint8_t*>(out.data()), 8, m_sessionKey, nullptr, true);
    } else {
        uint8_t result[8];
        des14(m_sessionKey, reinterpret_cast<const uint8_t*>(out.data()), result);
        out.assign(reinterpret_cast<const char*>(result), 8);
        explicit_bzero(result, sizeof result);
    }
    return out;
}

NetLogon::Authenticator NetLogon::makeAuthenticator()
{
    m_sequence += 2;
    std::string t = m_storedCredential;
    addLe32(t, m_sequence);
    Authenticator a;
    a.credential = computeCredential(t);
    a.timestamp = m_sequence;
    addLe32(m_storedCredential, m_sequence + 1);
    detail::wipeBytes(t);
    return a;
}

void NetLogon::checkReturnAuthenticator(const std::string& credential, const char* operation) const
{
    if (credential != computeCredential(m_storedCredential))
        raiseRpc(__FILE__, __LINE__, STATUS_ACCESS_DENIED, "%s - return authenticator mismatch", operation);
}

void NetLogon::logon(const std::string& server, const std::string& computer, const std::string& machineKey,
                     uint32_t flags, bool useAuthen3)
{
    VEXO_LOG(diagChannel(), Logger::DIAG, "login server %s, computer %s", server.c_str(), computer.c_str());
    for (int attempt = 1;; ++attempt) {
        try {
            requestChallenge(server, computer);
            authenticate(machineKey, flags, useAuthen3);
            m_loggedOn = true;
            return;
        } catch (const KerberosException& e) {
            if (static_cast<uint32_t>(e.rc()) != WEAK_DES_KEY || attempt >= MAX_LOGON_TRIES)
                throw;
            VEXO_LOG(diagChannel(), Logger::DIAG, "%s", "requestChallenge discarding a weak DES key");
        }
    }
}

std::string NetLogon::sessionKeyForChallenges(const std::string& clientChallenge, const std::string& serverChallenge)
{
    m_clientChallenge = clientChallenge;
    m_serverChallenge = serverChallenge;
    std::string account;
    const Shredder machineKey = getMachineNtHash(account, true);
    computeSessionKey(machineKey.str());
    return m_sessionKey;
}

}  // namespace vexo
