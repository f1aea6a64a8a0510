// NetLogon: the client of the NETLOGON interface through which this host,
// as a domain member, sets up its secure channel with a domain controller
// (challenges, NetrServerAuthenticate2/3, the session key, the credential
// and authenticator chain), forwards logons to it (network and generic,
// NetrLogonSamLogon or NetrLogonSamLogonEx) and asks it about the domain
// (DsrGetDcNameEx2, NetrLogonGetDomainInfo, NetrEnumerateTrustedDomainsEx).
//
// The DC is checked: its ServerCredential must be the credential of its
// challenge, and every reply that carries a return authenticator must carry
// the credential of the stored credential plus one (RPCException
// 0xC0000022 otherwise). A reply too short for its fields is an
// RPCException 0x6F7. Keys, credentials and the users' challenge responses
// are never logged. Channel "smb.rpc.netlogon" (DIAG lines on its "diag."
// companion), sizes on "net.trace".
//
// One thread at a time: the owners serialise their use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "msrpc/rpcclient.h"
#include "msrpc/rpcparams.h"
#include "wire/netbuf.h"

namespace vexo {

// The logon information of one NetrLogonSamLogon(Ex) call.
struct LogonLevelInfo {
    static constexpr int NETWORK = 2;
    static constexpr int GENERIC = 4;

    int level = NETWORK;
    std::string logonDomainName;
    uint32_t parameterControl = 0;
    std::string userName;
    std::string workstation;
    std::string lmChallenge;
    std::string ntResponse;
    std::string packageName;
    uint32_t dataLength = 0;
    std::string logonData;

    LogonLevelInfo() = default;
    LogonLevelInfo(const LogonLevelInfo&) = delete;
    LogonLevelInfo& operator=(const LogonLevelInfo&) = delete;
    // Wipes the challenge, the response and the package message.
    ~LogonLevelInfo();
};

// DOMAIN_CONTROLLER_INFOW.
struct DomainControllerInfo {
    std::string domainControllerName;
    GuidBytes domainGuid{};
    uint32_t flags = 0;
    std::string domainControllerAddress;
    uint32_t addressType = 0;
    std::string domainName;
    std::string dnsForestName;
    std::string dcSiteName;
    std::string clientSiteName;
};

// What NetrLogonGetDomainInfo tells the DC about this workstation.
struct WorkstationInfo {
    std::string dnsHostName;
    std::string siteName;
    std::string osName;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
    uint32_t platformId = 0;
    std::string csdVersion;
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    uint16_t suiteMask = 0;
    uint8_t productType = 0;
    uint8_t reserved = 0;
};

// The parameter record of the cached NETLOGON channel and its logons.
class SamLogonParams : public RPCParams {
public:
    static constexpr uint32_t DEFAULT_FLAGS = 0x0017FFFF;
    static constexpr uint32_t HOST_FLAGS = 0x000701FF;
    static constexpr uint16_t AUTHENTICATE3 = 26;

    SamLogonParams() = default;
    // Wipes the challenge and the response.
    ~SamLogonParams() override;

    // The base operation, then negFlags 0x000701FF.
    void setDomainInfo() override;
    void setHostInfo(const std::string& adDomain, const std::string& ntlmDomain, const std::string& server) override;
    // On "smb.rpc.netlogon" at DEBUG: the title, the base dump, then
    // "localHostName", "user", the lengths of "challenge" and "ntresponse"
    // (never their bytes), "authLevel", "negFlags".
    void dump() override;

    std::string user;
    std::string challenge;
    std::string ntResponse;
    uint32_t negFlags = DEFAULT_FLAGS;
    uint16_t authLevel = AUTHENTICATE3;
};

class NetLogon : public RPCClient {
public:
    static constexpr uint16_t OP_SAM_LOGON = 2;
    static constexpr uint16_t OP_REQ_CHALLENGE = 4;
    static constexpr uint16_t OP_AUTHENTICATE2 = 15;
    static constexpr uint16_t OP_AUTHENTICATE3 = 26;
    static constexpr uint16_t OP_GET_DOMAIN_INFO = 29;
    static constexpr uint16_t OP_GET_DC_NAME_EX2 = 34;
    static constexpr uint16_t OP_ENUM_TRUSTS_EX = 36;
    static constexpr uint16_t OP_SAM_LOGON_EX = 39;

    static constexpr uint32_t NEG_RC4 = 0x00000004;
    static constexpr uint32_t NEG_STRONG_KEYS = 0x00004000;
    static constexpr uint32_t NEG_AES = 0x01000000;
    static constexpr uint32_t NEG_SECURE_RPC = 0x40000000;
    // The flags of the secure channel behind the packet protection.
    static constexpr uint32_t SCHANNEL_FLAGS = 0x4017FFFF;

    static constexpr uint32_t STATUS_ACCESS_DENIED = 0xC0000022;
    static constexpr uint32_t STATUS_TRUST_FAILURE = 0xC000018D;
    static constexpr uint32_t STATUS_NO_USER_SESSION_KEY = 0xC0000202;
    static constexpr uint32_t STATUS_INVALID_PARAMETER = 0xC000000D;
    static constexpr uint32_t BAD_REPLY = 0x6F7;
    // KRB5DES_WEAK_KEY.
    static constexpr uint32_t WEAK_DES_KEY = 0x96C73ABB;
    static constexpr int MAX_LOGON_TRIES = 10;

    // The DES block cipher under a 7-byte key (DesEncrypt7's form).
    using Des7 = void (*)(const unsigned char* key7, const unsigned char* input, unsigned char* output,
                          size_t length);

    struct Authenticator {
        std::string credential;
        uint32_t timestamp = 0;
    };

    // Over the transport with the provider (the cached channel), or with a
    // provider "No Authentication" of its own (the secure channel).
    NetLogon(std::shared_ptr<RPCTransport> transport, std::shared_ptr<RpcSec> rpcSec);
    explicit NetLogon(std::shared_ptr<RPCTransport> transport);
    // Wipes the session key and the credentials.
    ~NetLogon() override;

    // --- Set-up ---

    // Up to ten set-ups while DES reports a weak key; then logged on.
    void logon(const std::string& server, const std::string& computer, const std::string& machineKey,
               uint32_t flags, bool useAuthen3);
    // NetrServerReqChallenge; RPCException "NetLogon::requestChallenge
    // failed" with the status (a code 5 becomes 0xC000018D).
    void requestChallenge(const std::string& server, const std::string& computer);
    // NetrServerAuthenticate2/3 with AES first and one non-AES retry;
    // the DC's credential is checked.
    void authenticate(const std::string& machineKey, uint32_t flags, bool useAuthen3);
    // AES (HMAC-SHA256), strong (MD5) or DES session key by the flags.
    void computeSessionKey(const std::string& machineKey);
    // The 8-byte credential of 8 bytes under the session key.
    std::string computeCredential(const std::string& input) const;
    // The next authenticator; the chain advances.
    Authenticator makeAuthenticator();
    // The credential of a return authenticator must be that of the stored
    // credential; RPCException 0xC0000022 "<operation> - return
    // authenticator mismatch" otherwise.
    void checkReturnAuthenticator(const std::string& credential, const char* operation) const;
    // Both challenges stored; the session key under the machine key of
    // the keytab.
    std::string sessionKeyForChallenges(const std::string& clientChallenge, const std::string& serverChallenge);

    // --- Logons ---

    // NetrLogonSamLogon with the authenticator chain; the DC's status.
    uint32_t samLogon(const LogonLevelInfo& info, uint16_t validationLevel);
    // NetrLogonSamLogonEx (for the secure-channel provider); the status.
    uint32_t samLogonEx(const LogonLevelInfo& info, uint16_t validationLevel);
    // Package "Kerberos" or "WDigest" only (0xC000000D otherwise); the
    // validation data of level 5.
    uint32_t samLogonGenericInfo(const std::string& package, const std::string& domain, const std::string& data,
                                 std::string& validation);
    // An 8-byte challenge and an NT response of at least 24 bytes
    // (0xC000000D before anything is sent); the user session key and the
    // validation bytes in the NetrLogonSamLogon reply's shape (the Ex reply
    // gets 16 zero bytes in front); 0xC0000202 for an all-zero user key.
    uint32_t samLogonNetworkLogon(const std::string& user, const std::string& domain, const std::string& challenge,
                                  const std::string& ntResponse, const std::string& otherResponse,
                                  uint32_t parameterControl, std::string& sessionKey, std::string& validation);
    // AES-CFB8 (zero IV) or RC4 under the session key.
    void encryptLogonData(const std::string& data, std::string& out) const;
    void decryptUserSessionKey(uint8_t* key16) const;

    // --- Domain queries ---

    // DsrGetDcNameEx2 (site may be null); info is filled on status 0 only.
    uint32_t getDcNameEx2(const std::string& server, const std::string& domain, const std::string* site,
                          uint32_t flags, DomainControllerInfo& info);
    // NetrLogonGetDomainInfo level 1 with the authenticator chain.
    uint32_t getDomainInfo(const WorkstationInfo& info);
    // NetrEnumerateTrustedDomainsEx; one object per trust on status 0.
    uint32_t getDomainTrusts(const std::string& server, ADObjectList& trusts);

    // --- State ---

    const std::string& sessionKey() const { return m_sessionKey; }
    uint32_t negotiateFlags() const { return m_negotiateFlags; }
    bool loggedOn() const { return m_loggedOn; }
    void setLoggedOn(bool on) { m_loggedOn = on; }
    const std::string& logonServer() const { return m_logonServer; }
    const std::string& computerName() const { return m_computerName; }
    const std::string& accountName() const { return m_accountName; }
    const std::string& workstationName() const { return m_workstationName; }
    const std::string& serverDnsName() const { return m_serverDnsName; }
    void setServerDnsName(const std::string& name) { m_serverDnsName = name; }
    const std::string& clientChallenge() const { return m_clientChallenge; }
    const std::string& serverChallenge() const { return m_serverChallenge; }
    const std::string& clientCredential() const { return m_clientCredential; }
    const std::string& storedCredential() const { return m_storedCredential; }
    uint32_t sequence() const { return m_sequence; }
    // The DES cipher of the session key and credentials (DesEncrypt7).
    void setDesCipher(Des7 cipher) { m_des7 = cipher; }

private:
    void putLogonInformation(const LogonLevelInfo& info);
    uint32_t runSamLogon(const LogonLevelInfo& info, uint16_t validationLevel, bool ex);
    void des14(const std::string& key, const uint8_t* input, uint8_t* output) const;
    // Status word of a reply with at least minimum stub bytes before it.
    uint32_t replyStatus(NetBuf& reply, uint64_t minimum, const char* operation) const;

    std::string m_logonServer;
    std::string m_serverDnsName;
    std::string m_computerName;
    std::string m_accountName;
    std::string m_workstationName;
    bool m_loggedOn = false;
    std::string m_clientChallenge = std::string(8, '\0');
    std::string m_serverChallenge = std::string(8, '\0');
    std::string m_clientCredential = std::string(8, '\0');
    std::string m_storedCredential = std::string(8, '\0');
    uint32_t m_sequence = 0;
    std::string m_sessionKey;
    uint32_t m_negotiateFlags = 0x000001FF;
    NetBuf m_request;
    NetBuf m_response;
    Des7 m_des7;
};

}  // namespace vexo
