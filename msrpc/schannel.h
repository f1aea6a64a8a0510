// The NETLOGON secure channel as RPC packet protection:
//   aesCfb8Crypt   AES-128-CFB8 in place (credentials, logon data, seals);
//   RpcSecChannel  the security provider of auth type 68: NL_AUTH_MESSAGE
//                  in the bind, then every request signed (and at level 6
//                  sealed) and every response checked, with the session
//                  key of a set-up channel: HMAC-SHA256 and AES-128-CFB8
//                  when the channel negotiated AES, else HMAC-MD5 and RC4;
//   SecureChannel  the "\NetLogon" pipe of an RPC session on which the
//                  machine account sets up the channel whose key the
//                  provider uses.
// The session key is never logged (its length only). No lock: one PDU at a
// time, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msrpc/rpcsec.h"

namespace vexo {

class NetLogon;
class SMBClient;
class SMBRPCTransport;
class SmbFH;

// AES-128 with 8-bit feedback over length bytes in place, under the
// 16-byte key, from the 16-byte IV (16 zero bytes when null).
void aesCfb8Crypt(uint8_t* buffer, size_t length, const std::string& key, const std::string* iv, bool encrypt);

// The signature layout of one algorithm set.
struct SigLayout {
    uint16_t sealAlgorithm;
    uint16_t signAlgorithm;
    uint32_t signatureSize;
    uint32_t confounderOffset;
};

class RpcSecChannel : public RpcSec {
public:
    static constexpr uint32_t NEG_AES = 0x01000000;
    static constexpr uint32_t SESSION_KEY_SIZE = 16;
    static constexpr const char* LEVEL_KEY = "agentrix.netlogon.packet.security.level.schannel";
    // Rows: RC4 (0) and AES (1).
    static const SigLayout LAYOUTS[2];

    // A session key of other than 16 bytes: RPCException 0xC000000D
    // "RpcSecChannel: bad session key length". The level is 6 unless the
    // configuration says 5.
    RpcSecChannel(const std::string& domain, const std::string& host, const std::string& sessKey,
                  uint32_t negFlags);
    ~RpcSecChannel() override;

    int32_t initBindContext(NetBuf& token) override;
    void encode(NetBuf& pdu) override;
    void decode(NetBuf& pdu) override;
    uint32_t authHdrSize() const override;
    uint32_t authSize() const override;
    uint32_t padFragSize(uint32_t n) const override;
    std::string providerName() const override;

    uint32_t seqNum() const { return m_seqNum; }
    bool usesAes() const { return m_useAes != 0; }
    const SigLayout& layout() const { return LAYOUTS[m_useAes]; }

private:
    // The 8 clear bytes: the counter big-endian, then 0x80000000 for a PDU
    // sent, 0 for one received.
    static std::string makeSeqNumber(uint32_t seq, bool sending);
    std::string makeConfounder();
    std::string sealKey(const std::string& seq) const;
    std::string buildSignature(const std::string& seq, const std::string& confounder, const uint8_t* data,
                               size_t length) const;
    void encodeSeqnum(std::string& signature) const;
    void sealData(uint8_t* data, size_t length, uint8_t* confounder, const std::string& seq, bool encrypt) const;
    void protect(NetBuf& pdu);
    void check(NetBuf& pdu);

    std::string m_domain;
    std::string m_host;
    uint32_t m_seqNum = 0;
    uint32_t m_negFlags = 0;
    uint32_t m_useAes = 0;
};

class SecureChannel {
public:
    SecureChannel(std::shared_ptr<SMBClient> client, std::shared_ptr<SMBRPCTransport> transport);
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;
    // close (failures logged).
    ~SecureChannel();

    // Once: "\NetLogon" opened and handed to the transport, an
    // unauthenticated bind, the machine account's set-up with flags
    // 0x4017FFFF and NetrServerAuthenticate3.
    void open(const std::string& domain, const std::string& server);
    // The session key (empty before open).
    std::string getSessKey() const;
    // Closes the pipe; a lost connection becomes a disconnect.
    void close();

    NetLogon& netlogon() { return *m_netlogon; }
    const std::shared_ptr<SmbFH>& handle() const { return m_fh; }

private:
    bool pipeOpen() const;

    std::unique_ptr<NetLogon> m_netlogon;
    std::shared_ptr<SMBClient> m_client;
    std::shared_ptr<SMBRPCTransport> m_transport;
    std::shared_ptr<SmbFH> m_fh;
};

}  // namespace vexo
