/*
 * Plays back scripted reply PDUs in order through serve(), which both transact() and read() use,
 * and keeps what was sent for the test to compare. The free functions build such replies byte by
 * byte on top of rpcHeader(), each working out its own fragment length.
 */
#include "tests/msrpc/support/scripted_transport.h"

#include <stdexcept>

#include "wire/netbuf.h"

namespace vexo::test {

std::string bufferBytes(const NetBuf& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.start()), buffer.size());
}

void ScriptedTransport::transact(NetBuf& request, NetBuf& response, uint16_t maxResponse)
{
    ++transacts;
    written.push_back(bufferBytes(request));
    transactLimits.push_back(maxResponse);
    serve(response);
}

void ScriptedTransport::write(NetBuf& buffer)
{
    buffer.setCursor(0);
    written.push_back(bufferBytes(buffer));
}

void ScriptedTransport::read(NetBuf& buffer)
{
    // Counted before serving, so a read that finds no reply left and throws still counts.
    ++reads;
    serve(buffer);
}

void ScriptedTransport::serve(NetBuf& buffer)
{
    if (replies.empty())
        throw std::runtime_error("no reply scripted");
    buffer.reset();
    const std::string reply = replies.front();
    replies.pop_front();
    // An empty scripted reply is legal and leaves the buffer empty.
    if (!reply.empty())
        buffer.putData(reply.data(), reply.size());
    buffer.setCursor(0);
}

std::string rpcHeader(uint8_t type, uint8_t flags, uint16_t fragLength, uint16_t authLength, uint32_t callId,
                      uint32_t drep, uint8_t version)
{
    std::string h{static_cast<char>(version), 0, static_cast<char>(type), static_cast<char>(flags)};
    return h + le32(drep) + le16(fragLength) + le16(authLength) + le32(callId);
}

std::string ndrSyntax()
{
    // The explicit length is needed because the UUID contains a zero byte, which would otherwise
    // end the string early.
    return std::string("\x04\x5d\x88\x8a\xeb\x1c\xc9\x11\x9f\xe8\x08\x00\x2b\x10\x48\x60", 16);
}

std::string bindAck(const BindAckSpec& spec)
{
    std::string body = le16(spec.maxXmit) + le16(spec.maxRecv) + le32(0x1234) +
                       le16(static_cast<uint16_t>(spec.secondary.size())) + spec.secondary;
    // Alignment counts from the start of the PDU, hence the 16 header bytes. With the default
    // 11-byte secondary address the body has 21 bytes so far, 37 with the header, and three zeros
    // bring it to 40.
    while ((16 + body.size()) % 4 != 0)
        body.push_back('\0');
    body += le32(1);  // one result
    body += le16(spec.result) + le16(0) + spec.syntax + le32(spec.syntaxVersion);
    body += spec.verifier;
    // The authentication length leaves out the 8-byte trailer: a 24-byte verifier gives 16. A
    // verifier that is not empty must therefore hold at least those 8 bytes.
    const uint16_t authLength = spec.verifier.empty() ? 0 : static_cast<uint16_t>(spec.verifier.size() - 8);
    return rpcHeader(spec.type, 0x03, static_cast<uint16_t>(16 + body.size()), authLength, spec.callId, spec.drep,
                     spec.version) +
           body;
}

std::string responsePdu(uint32_t callId, uint8_t flags, const std::string& stub)
{
    return rpcHeader(2, flags, static_cast<uint16_t>(24 + stub.size()), 0, callId) +
           le32(static_cast<uint32_t>(stub.size())) + le16(0) + le16(0) + stub;
}

std::string faultPdu(uint32_t callId, uint32_t status)
{
    // The fixed length 32 is the 16-byte common header and the 16 bytes appended here.
    return rpcHeader(3, 0x03, 32, 0, callId) + le32(0) + le16(0) + le16(0) + le32(status) + le32(0);
}

}  // namespace vexo::test
