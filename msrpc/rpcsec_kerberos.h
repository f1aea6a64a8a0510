// RpcSecKerberos: the RPC security provider for Kerberos through GSS-API in
// DCE style, auth type 16 (raw tokens) or 9 (the same tokens framed as
// SPNEGO). The bind carries the AP-REQ, the bind_ack the AP-REP, an
// alter_context the client's final token (with SPNEGO, an acceptor that
// sends a mechListMIC has it checked and gets ours in one more
// alter_context); then every request body is signed (level 5, a MIC) or
// sealed in place (level 6, the DCE-style wrap header as the verifier) and
// every response checked.
//
// The configured level is a floor and a ceiling: a server that answers the
// bind with another level is refused (RPCException 0xC000000D "Invalid RPC
// auth level specified: %d"), so a path that rewrites the clear sec_trailer
// cannot turn sealing off. Channel "smb.rpc.rpcsec". No lock: one PDU at a
// time, in order.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "msrpc/rpcsec.h"

namespace vexo {

class GSSKerberos;

class RpcSecKerberos : public RpcSec {
public:
    static constexpr const char* LEVEL_KEY = "rpcsec.security.level";
    static constexpr const char* KERBEROS_LEVEL_KEY = "rpcsec.security.level.kerberos";
    // Where the provider gets its GSS context: a GSSKerberos for the target
    // at GSS level 1 unless another maker is given.
    using GssMaker = std::function<std::unique_ptr<GSSKerberos>(const std::string& target)>;

    // Credentials from the named cache ("" for the calling user's); a
    // failure to acquire them propagates.
    RpcSecKerberos(const std::string& targetName, const std::string& ccacheName, const GssMaker& maker = {});
    ~RpcSecKerberos() override;

    // Before the first bind step only: type 9 (true) or 16 (false).
    void useSpnego(bool on);
    int32_t initBindContext(NetBuf& token) override;
    void encode(NetBuf& pdu) override;
    void decode(NetBuf& pdu) override;
    uint32_t authHdrSize() const override;
    uint32_t authSize() const override;
    uint32_t padFragSize(uint32_t n) const override;
    std::string providerName() const override;

    // The GSS request flags of the level: 0x1030 at 6, 0x1020 at 5.
    unsigned gssFlags() const;
    int32_t bindState() const { return m_bindState; }

    // step 1: NegTokenInit around the token, 3: NegTokenResp, 2: the inner
    // token of a received SPNEGO token (cursor at its start). Nothing for
    // type 16.
    void spnegoFrame(NetBuf& buffer, int step);
    // Checks the sec_trailer of a received bind verifier; the cursor ends
    // after it.
    void processAuthHeader(NetBuf& token);

private:
    // The DER of the mechTypes our NegTokenInit offered (mechListMIC).
    void keepMechTypes(const uint8_t* bytes, size_t size);

    std::unique_ptr<GSSKerberos> m_gss;
    std::string m_mechTypes;
    std::string m_peerMic;
    bool m_micSent = false;
    // The level asked for; the server must answer with it.
    uint8_t m_configuredLevel = LEVEL_PRIVACY;
};

}  // namespace vexo
