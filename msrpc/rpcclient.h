// RPCClient: the connection-oriented DCE/RPC client (version 5.0) on which
// the SAMR and NETLOGON clients are built. It writes and reads whole PDUs
// through an RPCTransport and lets an RpcSec provider make the bind
// exchange's verifiers and protect each call. Every PDU it sends is one
// fragment; responses may come in several. Failures are RPCException
// (rpcerror.h); transport failures pass unchanged. Channel
// "smb.rpc.rpcclient", sizes on "net.trace".
//
// One thread at a time: the sessions that own clients serialise them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

namespace vexo {

class NetBuf;
class RPCTransport;
class RpcSec;

// An interface: UUID in wire form (little-endian fields), versions.
struct RpcInterface {
    uint8_t uuid[16] = {};
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
};

struct RpcEndPoint {
    const char* name;
    RpcInterface iface;
};

// The headers of a received PDU.
struct RpcHeader {
    uint8_t rpcVers = 0;
    uint8_t rpcVersMinor = 0;
    uint8_t ptype = 0;
    uint8_t pfcFlags = 0;
    uint32_t packedDrep = 0;
    uint16_t fragLength = 0;
    uint16_t authLength = 0;
    uint32_t callId = 0;
    uint32_t allocHint = 0;
    uint16_t pContId = 0;
    uint16_t cancelCount = 0;
};

class RPCClient {
public:
    // PDU types.
    static constexpr uint8_t PTYPE_REQUEST = 0;
    static constexpr uint8_t PTYPE_RESPONSE = 2;
    static constexpr uint8_t PTYPE_FAULT = 3;
    static constexpr uint8_t PTYPE_BIND = 11;
    static constexpr uint8_t PTYPE_BIND_ACK = 12;
    static constexpr uint8_t PTYPE_BIND_NAK = 13;
    static constexpr uint8_t PTYPE_ALTER_CONTEXT = 14;
    static constexpr uint8_t PTYPE_ALTER_CONTEXT_RESP = 15;
    static constexpr uint8_t PTYPE_AUTH3 = 16;
    static constexpr uint8_t PFC_FIRST_FRAG = 0x01;
    static constexpr uint8_t PFC_LAST_FRAG = 0x02;
    static constexpr uint32_t DREP_LITTLE_ENDIAN = 0x00000010;
    // Fragment sizes offered both ways; the first reply's read limit.
    static constexpr uint16_t MAX_FRAG = 4280;
    static constexpr uint32_t HEADER_SIZE = 16;
    static constexpr uint32_t REQUEST_HEADER_SIZE = 24;
    static constexpr uint32_t BIND_SIZE = 72;
    static constexpr uint32_t POLICY_HANDLE_SIZE = 20;
    static constexpr uint32_t MAX_PDU = 0xFFFF;
    // The most a reassembled response may take, fragments as read: far
    // above the largest SAMR or NETLOGON answer (a trust list of thousands
    // of domains stays under 1 MiB), so that a server cannot grow a client
    // without end.
    static constexpr uint64_t MAX_RESPONSE = 4 * 1024 * 1024;
    // RPC protocol error: a response past MAX_RESPONSE.
    static constexpr uint32_t RESPONSE_TOO_LARGE = 0x6C0;

    RPCClient(std::shared_ptr<RPCTransport> transport, std::shared_ptr<RpcSec> rpcSec);
    // With a provider "No Authentication" of its own.
    explicit RPCClient(std::shared_ptr<RPCTransport> transport);
    RPCClient(const RPCClient&) = delete;
    RPCClient& operator=(const RPCClient&) = delete;
    // disconnect; nothing raised.
    virtual ~RPCClient();

    virtual void connect(const std::string& host, uint16_t port);
    virtual void connect(const std::string& endpoint);
    // The transport's close (a library failure ignored), then unbound.
    virtual void disconnect();
    // The bind exchange: bind, then alter_context or auth3 as the provider's
    // step codes say; every PDU of it carries call_id 1.
    virtual void bind(const RpcInterface& iface, uint8_t flags);
    // By the name of a well-known endpoint ("SAMR", any case).
    virtual void bind(const std::string& endpoint, uint8_t flags);
    virtual void unbind();
    // One request PDU; no reply read.
    virtual void request(uint16_t opnum, NetBuf& in);
    // One PDU read and dispatched by type.
    virtual void recv(NetBuf& buffer, RpcHeader& header);
    // One call: the stub of `in` (its whole chain) out as one PDU, the whole
    // response into `out`, cursor at its first stub byte.
    virtual void transaction(uint16_t opnum, NetBuf& in, NetBuf& out);
    // Calls the operation and keeps the 20-byte handle it returns, to be
    // closed with closeOpnum.
    virtual void openPolicyHandle(uint16_t opnum, uint16_t closeOpnum, NetBuf& in);
    // Calls the close operation on the handle and zeroes it.
    virtual void closeHandle(uint16_t opnum, uint8_t* handle);
    // Closes the kept handle once; nothing when none is open.
    virtual void closePolicyHandle();
    virtual std::string describe() const;
    virtual void buildBind(const RpcInterface& iface, uint8_t flags, NetBuf& token, NetBuf& response);
    virtual void buildAuth3(uint8_t flags, NetBuf& token);
    virtual void readResponseHeader(NetBuf& buffer, RpcHeader& header);
    virtual void recvBindAck(NetBuf& buffer, RpcHeader& header);
    virtual void recvAlterContextResp(NetBuf& buffer, RpcHeader& header);
    // Reads and checks the common header at the cursor (and the fragment
    // sizes of a bind reply); a fault raises its status.
    virtual void recvRPCCommon(NetBuf& buffer, RpcHeader& header);

    // Appends the 16-byte header; the call id advances first.
    void putCommonHeader(NetBuf& buffer, uint8_t type, uint16_t fragLength, uint16_t authLength, uint8_t flags);
    void alterContext(const RpcInterface& iface, uint8_t flags, NetBuf& token, NetBuf& response);
    // Checks a bind_ack (12) or alter_context_resp (15); the cursor ends at
    // the auth verifier.
    void recvCommonBindResp(uint8_t type, NetBuf& buffer, RpcHeader& header);
    // Appends the stub data of the following fragments to out; refuses
    // (RESPONSE_TOO_LARGE) a response whose fragments pass MAX_RESPONSE.
    void defragResponse(NetBuf& out);

    // The row of a well-known endpoint (case ignored); RPCException 1700.
    static const RpcEndPoint& getEndPoint(const std::string& name);
    static bool isKnownEndPoint(const std::string& name);

    bool bound() const { return m_bound; }
    uint32_t callId() const { return m_callId; }
    bool policyHandleOpen() const { return m_policyHandleOpen; }
    const uint8_t* policyHandle() const { return m_policyHandle; }
    uint16_t closeOpnum() const { return m_closeOpnum; }
    const std::shared_ptr<RPCTransport>& transport() const { return m_transport; }
    const std::shared_ptr<RpcSec>& rpcSec() const { return m_rpcSec; }

protected:
    uint8_t m_policyHandle[POLICY_HANDLE_SIZE] = {};
    bool m_policyHandleOpen = false;
    bool m_bound = false;
    uint16_t m_closeOpnum = 0;
    std::shared_ptr<RPCTransport> m_transport;
    std::shared_ptr<RpcSec> m_rpcSec;
    uint32_t m_callId = 0;

private:
    // bind and alter_context share one layout.
    void sendBindType(uint8_t type, const RpcInterface& iface, uint8_t flags, NetBuf& token);
    // The checks of a bind reply after its common header.
    void checkBindReply(uint8_t type, NetBuf& buffer, const RpcHeader& header);
    // frag_length is 16 bits and requests are never split: a request
    // whose protected PDU would not fit is refused before anything is sent.
    void checkRequestSize(uint64_t stubSize, const char* operation) const;
    // Header, request header and the stub flattened into one buffer.
    boost::shared_ptr<NetBuf> requestPdu(uint16_t opnum, NetBuf& in, uint16_t fragLength, uint16_t authLength);
};

}  // namespace vexo
