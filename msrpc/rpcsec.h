// RpcSec: the security provider of one RPC association, and by itself the
// provider "No Authentication". A provider makes the auth verifiers of the
// bind exchange (initBindContext), protects each request PDU (encode) and
// checks and strips each response PDU (decode). Subclasses authenticate.
//
// Every protected PDU ends in the 8-byte sec_trailer (auth type, level, pad
// length, reserved, context id 1) followed by the auth value. Traces go to
// "smb.rpc.rpcsec" at TRACE. No lock: one PDU at a time.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

class NetBuf;

// The sec_trailer as read from a verifier.
struct SecTrailer {
    uint8_t authType = 0;
    uint8_t authLevel = 0;
    uint8_t padLength = 0;
    uint8_t reserved = 0;
    uint32_t contextId = 0;
};

class RpcSec {
public:
    // Auth types.
    static constexpr int32_t AUTH_NONE = 0;
    static constexpr int32_t AUTH_SPNEGO = 9;
    static constexpr int32_t AUTH_NTLMSSP = 10;
    static constexpr int32_t AUTH_KERBEROS = 16;
    static constexpr int32_t AUTH_NETLOGON = 68;
    // Auth levels: signed, signed and sealed.
    static constexpr uint8_t LEVEL_INTEGRITY = 5;
    static constexpr uint8_t LEVEL_PRIVACY = 6;
    static constexpr uint32_t TRAILER_SIZE = 8;
    static constexpr uint32_t CONTEXT_ID = 1;
    // Bind step codes of initBindContext.
    static constexpr int32_t BIND_DONE = 0;
    static constexpr int32_t BIND_SEND_BIND = 1;
    static constexpr int32_t BIND_SEND_AUTH3 = 2;
    static constexpr int32_t BIND_SEND_ALTER = 3;
    static constexpr int32_t BIND_DONE_NO_TOKEN = 4;

    RpcSec() = default;
    RpcSec(const RpcSec&) = delete;
    RpcSec& operator=(const RpcSec&) = delete;
    // Wipes the session key.
    virtual ~RpcSec();

    // token: the last reply's verifier (empty at first); on return the
    // verifier to send, cursor at its start. The result is a step code.
    virtual int32_t initBindContext(NetBuf& token);
    // In place on one PDU (cursor at its start), requests only.
    virtual void encode(NetBuf& pdu);
    // In place on one received PDU, responses only.
    virtual void decode(NetBuf& pdu);
    virtual uint32_t authHdrSize() const;
    virtual uint32_t authSize() const;
    virtual uint32_t padFragSize(uint32_t n) const;
    virtual std::string providerName() const;
    virtual int32_t getRpcSecType() const;

    uint8_t authLevel() const { return m_authLevel; }
    uint32_t sendSeq() const { return m_sendSeq; }
    uint32_t recvSeq() const { return m_recvSeq; }

    // Writes a trailer at the cursor.
    static void putTrailer(NetBuf& buf, int32_t type, uint8_t level, uint8_t pad);
    static SecTrailer getTrailer(NetBuf& buf);
    // Zero bytes at the end of the data up to a multiple of 8, cursor at the
    // end; the number added.
    static uint8_t padTo8(NetBuf& pdu);
    // Hex dump of the buffer's data on "smb.rpc.rpcsec" at TRACE.
    static void traceBuffer(const char* title, const NetBuf& buf);

protected:
    int32_t m_bindState = 0;
    int32_t m_type = AUTH_NONE;
    uint8_t m_authLevel = LEVEL_PRIVACY;
    std::string m_sessKey;
    uint32_t m_sendSeq = 0;
    uint32_t m_recvSeq = 0;
};

}  // namespace vexo
