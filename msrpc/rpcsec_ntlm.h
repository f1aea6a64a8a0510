// RpcSecNtlm: the RPC security provider for auth type 10 (NTLMSSP). The
// machine account (or the given user) authenticates in the bind: NEGOTIATE
// in the bind, CHALLENGE from the bind_ack, AUTHENTICATE in an auth3. Then
// every request is padded, trailed, sealed and signed, and every response
// unsealed and checked, with separate send and receive sequence numbers and
// RC4 states (NTLMv2 extended session security).
#pragma once

#include <string>

#include "msrpc/ntlmssp.h"
#include "msrpc/rpcsec.h"

namespace vexo {

class HMacMD5;

class RpcSecNtlm : public RpcSec {
public:
    // UNICODE, REQUEST_TARGET, SIGN, SEAL, NTLM, EXTENDED_SESSIONSECURITY,
    // 128, KEY_EXCH.
    static constexpr uint32_t FLAGS = 0x60080235;
    static constexpr uint32_t SIGNATURE_SIZE = 16;
    // Common and response headers, trailer and signature.
    static constexpr uint32_t MIN_PROTECTED = 48;

    // An empty user takes the machine account and its NT hash from the
    // keytab (hostpwd.h); otherwise user and the 16-byte NT hash are used.
    RpcSecNtlm(const std::string& domain, const std::string& host, const std::string& user,
               const std::string& ntHash);
    ~RpcSecNtlm() override;

    int32_t initBindContext(NetBuf& token) override;
    void encode(NetBuf& pdu) override;
    void decode(NetBuf& pdu) override;
    uint32_t authHdrSize() const override;
    uint32_t authSize() const override;
    uint32_t padFragSize(uint32_t n) const override;
    std::string providerName() const override;

    NtlmSSP& engine() { return m_ntlmssp; }

private:
    void ntlmAuth1(NetBuf& token);
    void ntlmAuth2(NetBuf& token);
    void ntlmAuth3(NetBuf& token);
    void encodeNtlmV2(NetBuf& pdu);
    void decodeNtlmV2(NetBuf& pdu);
    // Version 1, the first 8 bytes of HMAC-MD5(seq, data), seq; the caller
    // encrypts the checksum.
    static std::string ntlmSign(HMacMD5& mac, uint32_t seq, const uint8_t* data, size_t length);

    NtlmSSP m_ntlmssp;
};

}  // namespace vexo
