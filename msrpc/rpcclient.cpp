// RPCClient: construction, the common header, the bind exchange and the
// checks of received PDUs.
#include "msrpc/rpcclient.h"

#include <cstring>

#include "msrpc/rpcerror.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpctransport.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

// NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860, version 2.
constexpr uint8_t kNdrSyntax[16] = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11,
                                    0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60};
constexpr uint32_t kNdrVersion = 2;
constexpr uint32_t kBadLength = 0x6F7;

}  // namespace

RPCClient::RPCClient(std::shared_ptr<RPCTransport> transport, std::shared_ptr<RpcSec> rpcSec)
    : m_transport(std::move(transport)), m_rpcSec(std::move(rpcSec))
{
}

RPCClient::RPCClient(std::shared_ptr<RPCTransport> transport)
    : m_transport(std::move(transport)), m_rpcSec(std::make_shared<RpcSec>())
{
}

RPCClient::~RPCClient()
{
    try {
        RPCClient::disconnect();
    } catch (...) {
        // A destructor raises nothing.
    }
}

void RPCClient::connect(const std::string& host, uint16_t port) { m_transport->connect(host, port); }

void RPCClient::connect(const std::string& endpoint) { m_transport->connect(endpoint); }

void RPCClient::disconnect()
{
    try {
        if (m_transport)
            m_transport->close();
    } catch (const Base_Exception&) {
    }
    m_bound = false;
}

void RPCClient::unbind()
{
    m_transport->unbind();
    m_bound = false;
}

void RPCClient::putCommonHeader(NetBuf& buffer, uint8_t type, uint16_t fragLength, uint16_t authLength,
                                uint8_t flags)
{
    buffer.putUint8(5);
    buffer.putUint8(0);
    buffer.putUint8(type);
    buffer.putUint8(static_cast<uint8_t>(PFC_FIRST_FRAG | PFC_LAST_FRAG | flags));
    buffer.putUint32(DREP_LITTLE_ENDIAN);
    buffer.putUint16(fragLength);
    buffer.putUint16(authLength);
    buffer.putUint32(++m_callId);
}

void RPCClient::bind(const RpcInterface& iface, uint8_t flags)
{
    NetBuf token;
    NetBuf response;
    token.setSensitive(true);
    for (;;) {
        token.reset();
        const uint64_t offset = response.cursorOffset();
        if (response.size() > offset)
            token.putData(response.cursor(), response.size() - offset);
        token.setCursor(0);
        const int32_t code = m_rpcSec->initBindContext(token);
        // Every PDU of the exchange carries call_id 1; the first call after
        // it carries 2.
        if (code == RpcSec::BIND_SEND_BIND || code == RpcSec::BIND_SEND_AUTH3 || code == RpcSec::BIND_SEND_ALTER)
            m_callId = 0;
        switch (code) {
        case RpcSec::BIND_DONE:
        case RpcSec::BIND_DONE_NO_TOKEN:
            m_bound = true;
            return;
        case RpcSec::BIND_SEND_BIND:
            response.reset();
            buildBind(iface, flags, token, response);
            break;
        case RpcSec::BIND_SEND_AUTH3:
            buildAuth3(flags, token);
            m_bound = true;
            return;
        case RpcSec::BIND_SEND_ALTER:
            response.reset();
            alterContext(iface, flags, token, response);
            break;
        default:
            raiseRpc(__FILE__, __LINE__, 1732, "RPCClient::bind - unknown binding return code");
        }
    }
}

void RPCClient::bind(const std::string& endpoint, uint8_t flags)
{
    const RpcEndPoint& row = getEndPoint(endpoint);
    m_transport->bind(endpoint);
    bind(row.iface, flags);
}

void RPCClient::sendBindType(uint8_t type, const RpcInterface& iface, uint8_t flags, NetBuf& token)
{
    const uint32_t t = static_cast<uint32_t>(token.size());
    const uint32_t authLength = t != 0 ? t - m_rpcSec->authHdrSize() : 0;
    NetBuf pdu;
    pdu.setSensitive(true);
    putCommonHeader(pdu, type, static_cast<uint16_t>(BIND_SIZE + t), static_cast<uint16_t>(authLength), flags);
    pdu.putUint16(MAX_FRAG);  // max_xmit_frag
    pdu.putUint16(MAX_FRAG);  // max_recv_frag
    pdu.putUint32(0);         // assoc_group_id
    pdu.putUint8(1);          // n_context_elem
    pdu.putFill(0, 3);
    pdu.putUint16(0);  // p_cont_id
    pdu.putUint8(1);   // n_transfer_syn
    pdu.putUint8(0);
    pdu.putData(iface.uuid, sizeof(iface.uuid));
    pdu.putUint16(iface.majorVersion);
    pdu.putUint16(iface.minorVersion);
    pdu.putData(kNdrSyntax, sizeof(kNdrSyntax));
    pdu.putUint32(kNdrVersion);
    if (t != 0)
        pdu.putData(token.start(), t);
    m_transport->write(pdu);
}

void RPCClient::buildBind(const RpcInterface& iface, uint8_t flags, NetBuf& token, NetBuf& response)
{
    sendBindType(PTYPE_BIND, iface, flags, token);
    m_transport->read(response);
    RpcHeader header;
    recvBindAck(response, header);
}

void RPCClient::alterContext(const RpcInterface& iface, uint8_t flags, NetBuf& token, NetBuf& response)
{
    sendBindType(PTYPE_ALTER_CONTEXT, iface, flags, token);
    m_transport->read(response);
    RpcHeader header;
    recvAlterContextResp(response, header);
}

void RPCClient::buildAuth3(uint8_t flags, NetBuf& token)
{
    const uint32_t t = static_cast<uint32_t>(token.size());
    const uint32_t authLength = t != 0 ? t - m_rpcSec->authHdrSize() : 0;
    NetBuf pdu;
    pdu.setSensitive(true);
    putCommonHeader(pdu, PTYPE_AUTH3, static_cast<uint16_t>(t + 20), static_cast<uint16_t>(authLength), flags);
    pdu.putUint32(0);
    if (t != 0)
        pdu.putData(token.start(), t);
    m_transport->write(pdu);
}

void RPCClient::recvBindAck(NetBuf& buffer, RpcHeader& header)
{
    recvCommonBindResp(PTYPE_BIND_ACK, buffer, header);
}

void RPCClient::recvAlterContextResp(NetBuf& buffer, RpcHeader& header)
{
    recvCommonBindResp(PTYPE_ALTER_CONTEXT_RESP, buffer, header);
}

void RPCClient::recv(NetBuf& buffer, RpcHeader& header)
{
    m_transport->read(buffer);
    recvRPCCommon(buffer, header);
    switch (header.ptype) {
    case PTYPE_RESPONSE:
        readResponseHeader(buffer, header);
        return;
    case PTYPE_BIND_ACK:
    case PTYPE_ALTER_CONTEXT_RESP:
        checkBindReply(header.ptype, buffer, header);
        return;
    case PTYPE_BIND_NAK:
        raiseRpc(__FILE__, __LINE__, 1718, "RPCClient::recv bind nack");
    default:
        raiseRpc(__FILE__, __LINE__, 1732, "RPCClient::recv unknown rpcType=%d", header.ptype);
    }
}

void RPCClient::recvRPCCommon(NetBuf& buffer, RpcHeader& header)
{
    const uint64_t received = buffer.remaining();
    header.rpcVers = buffer.getUint8();
    header.rpcVersMinor = buffer.getUint8();
    header.ptype = buffer.getUint8();
    header.pfcFlags = buffer.getUint8();
    header.packedDrep = buffer.getUint32();
    header.fragLength = buffer.getUint16();
    header.authLength = buffer.getUint16();
    header.callId = buffer.getUint32();

    const uint32_t expected = static_cast<uint32_t>(header.fragLength) + header.authLength;
    if (header.ptype == PTYPE_RESPONSE && received != expected)
        raiseRpc(__FILE__, __LINE__, 0xC003000C, "RPC Response: size mismatch: expected=%u actual=%u", expected,
                 static_cast<unsigned>(received));
    if ((header.rpcVers | (header.rpcVersMinor << 8)) != 5)
        raiseRpc(__FILE__, __LINE__, 1756, "RPCClient::recvRPCCommon bad version number(s)");
    if (header.packedDrep != DREP_LITTLE_ENDIAN)
        raiseRpc(__FILE__, __LINE__, 1730, "RPCClient::recvRPCCommon bad data representation");
    if (header.callId != m_callId)
        raiseRpc(__FILE__, __LINE__, 1704, "RPCClient::recvRPCCommon callID mismatch");

    if (header.ptype == PTYPE_FAULT) {
        header.allocHint = buffer.getUint32();
        header.pContId = buffer.getUint16();
        header.cancelCount = buffer.getUint16();
        const uint32_t status = buffer.getUint32();
        raiseRpc(__FILE__, __LINE__, status, "RPCClient::recvRPCCommon - DCERPC Fault response (status:0x%X) received",
                 status);
    }
    if (header.ptype == PTYPE_BIND_ACK || header.ptype == PTYPE_ALTER_CONTEXT_RESP) {
        m_transport->setMaxXmitFragSize(buffer.getUint16());
        m_transport->setMaxRecvFragSize(buffer.getUint16());
    }
}

void RPCClient::recvCommonBindResp(uint8_t type, NetBuf& buffer, RpcHeader& header)
{
    recvRPCCommon(buffer, header);
    checkBindReply(type, buffer, header);
}

void RPCClient::checkBindReply(uint8_t type, NetBuf& buffer, const RpcHeader& header)
{
    if (header.ptype != type)
        raiseRpc(__FILE__, __LINE__, 0x8001FFFF, "RPCClient::recvCommonBindResp(cmd=%d) unexpected rpcType=0x%x", type,
                 header.ptype);
    buffer.getUint32();  // assoc_group_id
    const uint16_t secondaryLength = buffer.getUint16();
    // The peer's count is checked against what arrived before it is used.
    if (secondaryLength > buffer.remaining())
        raiseRpc(__FILE__, __LINE__, kBadLength,
                 "RPCClient::recvCommonBindResp(%d) - secondary address length %u past the end (%u bytes left)", type,
                 secondaryLength, static_cast<unsigned>(buffer.remaining()));
    buffer.setCursor(buffer.cursorOffset() + secondaryLength);
    buffer.align(4);
    buffer.getUint32();  // n_results and reserved
    const uint16_t result = buffer.getUint16();
    buffer.getUint16();  // reason
    const GuidBytes syntax = buffer.getGuid();
    const uint32_t syntaxVersion = buffer.getUint32();
    if (result != 0)
        raiseRpc(__FILE__, __LINE__, 1718, "RPCClient::recvCommonBindResp(%d) - ackResults=%d", type, result);
    if (std::memcmp(syntax.b, kNdrSyntax, sizeof(kNdrSyntax)) != 0)
        raiseRpc(__FILE__, __LINE__, 1730, "RPCClient::recvCommonBindResp(%d) - Unsupported Transfer Syntax", type);
    if (syntaxVersion != kNdrVersion)
        raiseRpc(__FILE__, __LINE__, 1730, "RPCClient::recvCommonBindResp(%d) - syntaxVersion=%d", type,
                 static_cast<int>(syntaxVersion));
}

}  // namespace vexo
