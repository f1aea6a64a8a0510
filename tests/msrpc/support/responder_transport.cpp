/*
 * Answers a request PDU at the moment it is written and holds the reply until read() copies it
 * out; transact() is just the two in sequence. write() cuts the opnum and stub from the PDU and
 * lets the fault field of the responder's answer choose between a fault and a response PDU.
 */
#include "tests/msrpc/support/responder_transport.h"

#include <stdexcept>

#include "tests/msrpc/support/scripted_transport.h"
#include "wire/netbuf.h"

namespace vexo::test {

namespace {

uint32_t readLe32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

void ResponderTransport::transact(NetBuf& request, NetBuf& response, uint16_t)
{
    write(request);
    read(response);
}

void ResponderTransport::write(NetBuf& buffer)
{
    const std::string pdu = bufferBytes(buffer);
    if (pdu.size() < 24 || pdu[2] != 0)
        throw std::runtime_error("not a request PDU");
    RpcRequestSeen seen;
    seen.opnum = static_cast<uint16_t>(static_cast<uint8_t>(pdu[22]) | (static_cast<uint8_t>(pdu[23]) << 8));
    const uint16_t fragLength = static_cast<uint16_t>(static_cast<uint8_t>(pdu[8]) | (static_cast<uint8_t>(pdu[9]) << 8));
    seen.stub = pdu.substr(24, fragLength - 24);
    // Recorded before the responder runs, so a request whose responder is absent or throws is
    // still listed.
    requests.push_back(seen);
    const uint32_t callId = readLe32(pdu, 12);
    if (!respond)
        throw std::runtime_error("no responder");
    const RpcAnswer answer = respond(seen.opnum, seen.stub);
    m_pending = answer.fault != 0 ? faultPdu(callId, answer.fault) : responsePdu(callId, 0x03, answer.stub);
}

void ResponderTransport::read(NetBuf& buffer)
{
    // The pending reply is copied and not cleared, so reading again without a write gives the same
    // PDU.
    buffer.reset();
    buffer.putData(m_pending.data(), m_pending.size());
    buffer.setCursor(0);
}

}  // namespace vexo::test
