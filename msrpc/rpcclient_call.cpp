// RPCClient: calls (one request PDU, a response in one or more fragments),
// context handles and the description text.
#include "msrpc/rpcclient.h"

#include <cstring>

#include "msrpc/rpcerror.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpctransport.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/netbuf.h"

namespace vexo {

namespace {

void traceTransactionSize(const char* format, const void* input, uint64_t size)
{
    const LoggerPtr trace = getLogger("net.trace");
    if (trace && trace->isLevelEnabled(Logger::TRACE))
        trace->log(Logger::TRACE, __FILE__, __LINE__, "transaction", format, input,
                   static_cast<unsigned long>(size));
}

}  // namespace

void RPCClient::checkRequestSize(uint64_t stubSize, const char* operation) const
{
    uint64_t total = stubSize + REQUEST_HEADER_SIZE;
    if (total <= MAX_PDU)
        total = m_rpcSec->authSize() + m_rpcSec->padFragSize(static_cast<uint32_t>(total)) + m_rpcSec->authHdrSize();
    if (total > MAX_PDU)
        raiseRpc(__FILE__, __LINE__, 0x8001FFFF, "RPCClient::%s - request too large (%u bytes)", operation,
                 static_cast<unsigned>(total));
}

boost::shared_ptr<NetBuf> RPCClient::requestPdu(uint16_t opnum, NetBuf& in, uint16_t fragLength,
                                                uint16_t authLength)
{
    NetBuf header;
    putCommonHeader(header, PTYPE_REQUEST, fragLength, authLength, 0);
    header.putUint32(static_cast<uint32_t>(in.chainLength()));  // alloc_hint
    header.putUint16(0);                                         // p_cont_id
    header.putUint16(opnum);
    header.link(&in);
    boost::shared_ptr<NetBuf> pdu;
    try {
        pdu = header.flatten();
    } catch (...) {
        header.unlink();
        throw;
    }
    header.unlink();
    // The stub may carry secrets in clear before protection.
    pdu->setSensitive(true);
    pdu->setCursor(0);
    return pdu;
}

void RPCClient::transaction(uint16_t opnum, NetBuf& in, NetBuf& out)
{
    const uint64_t stubSize = in.chainLength();
    checkRequestSize(stubSize, "transaction");
    const boost::shared_ptr<NetBuf> pdu =
        requestPdu(opnum, in, static_cast<uint16_t>(stubSize + REQUEST_HEADER_SIZE), 0);
    m_rpcSec->encode(*pdu);
    traceTransactionSize("%p RPCClient::transaction sendSize=%lu", &in, stubSize);
    pdu->setCursor(0);
    m_transport->transact(*pdu, out, MAX_FRAG);
    m_rpcSec->decode(out);
    traceTransactionSize("%p RPCClient::transaction recvSize=%lu", &in, out.size());
    RpcHeader header;
    recvRPCCommon(out, header);
    if (header.ptype != PTYPE_RESPONSE)
        raiseRpc(__FILE__, __LINE__, 0x8001FFFF, "RPCClient::transaction expected a command response but got: 0x%x",
                 header.ptype);
    readResponseHeader(out, header);
    if ((header.pfcFlags & PFC_LAST_FRAG) == 0)
        defragResponse(out);
}

void RPCClient::request(uint16_t opnum, NetBuf& in)
{
    const uint64_t stubSize = in.chainLength();
    checkRequestSize(stubSize, "request");
    const uint32_t a = m_rpcSec->authSize();
    const uint32_t fragLength = a + m_rpcSec->padFragSize(static_cast<uint32_t>(stubSize + REQUEST_HEADER_SIZE)) +
                                m_rpcSec->authHdrSize();
    const boost::shared_ptr<NetBuf> pdu =
        requestPdu(opnum, in, static_cast<uint16_t>(fragLength), static_cast<uint16_t>(a));
    m_rpcSec->encode(*pdu);
    m_transport->write(*pdu);
}

void RPCClient::readResponseHeader(NetBuf& buffer, RpcHeader& header)
{
    header.allocHint = buffer.getUint32();
    header.pContId = buffer.getUint16();
    header.cancelCount = buffer.getUint16();
}

void RPCClient::defragResponse(NetBuf& out)
{
    const uint32_t saved = out.cursorOffset();
    out.setCursor(static_cast<uint32_t>(out.size()));
    // Whole fragments count, headers included: empty ones cannot go on
    // for ever either.
    uint64_t received = out.size();
    NetBuf fragment;
    for (;;) {
        fragment.reset();
        m_transport->read(fragment);
        received += fragment.size();
        if (received > MAX_RESPONSE)
            raiseRpc(__FILE__, __LINE__, RESPONSE_TOO_LARGE,
                     "RPCClient::defragResponse - response larger than %lu bytes",
                     static_cast<unsigned long>(MAX_RESPONSE));
        m_rpcSec->decode(fragment);
        RpcHeader header;
        recvRPCCommon(fragment, header);
        if (header.ptype != PTYPE_RESPONSE)
            raiseRpc(__FILE__, __LINE__, 0x8001FFFF,
                     "RPCClient::defragResponse expected a command response but got: 0x%x", header.ptype);
        readResponseHeader(fragment, header);
        const uint64_t offset = fragment.cursorOffset();
        if (fragment.size() > offset)
            out.putData(fragment.cursor(), fragment.size() - offset);
        if ((header.pfcFlags & PFC_LAST_FRAG) != 0)
            break;
    }
    out.setCursor(saved);
}

void RPCClient::openPolicyHandle(uint16_t opnum, uint16_t closeOpnum, NetBuf& in)
{
    NetBuf out;
    transaction(opnum, in, out);
    // A refused open must not replace the handle that is still open.
    uint8_t handle[POLICY_HANDLE_SIZE];
    std::memcpy(handle, out.getDataPointer(POLICY_HANDLE_SIZE), POLICY_HANDLE_SIZE);
    const uint32_t status = out.getUint32();
    if (status != 0) {
        const std::string text =
            std::string("RPCClient::openPolicyHandle failed, reason=\"") + errorCodeText(status) + "\"";
        throw RPCException(__FILE__, __LINE__, rpcErrorText(status, text), static_cast<int>(status));
    }
    std::memcpy(m_policyHandle, handle, POLICY_HANDLE_SIZE);
    m_closeOpnum = closeOpnum;
    m_policyHandleOpen = true;
}

void RPCClient::closeHandle(uint16_t opnum, uint8_t* handle)
{
    NetBuf in;
    in.putData(handle, POLICY_HANDLE_SIZE);
    NetBuf out;
    transaction(opnum, in, out);
    std::memset(handle, 0, POLICY_HANDLE_SIZE);
}

void RPCClient::closePolicyHandle()
{
    if (!m_policyHandleOpen)
        return;
    closeHandle(m_closeOpnum, m_policyHandle);
    m_policyHandleOpen = false;
}

std::string RPCClient::describe() const
{
    return "Tranport: " + (m_transport ? m_transport->providerName() : std::string("unknown")) +
           "; Security Provider: " + (m_rpcSec ? m_rpcSec->providerName() : std::string("unknown"));
}

}  // namespace vexo
