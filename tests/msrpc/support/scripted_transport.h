// An RPC transport double: it records every PDU written or exchanged and
// serves scripted reply PDUs, in order, to transact and read. Built
// replies for the RPC client's tests (bind_ack, response, fault). No
// GoogleTest in here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "msrpc/rpctransport.h"
#include "tests/smb/support/smb2_server_double.h"  // le16, le32

namespace vexo::test {

class ScriptedTransport : public RPCTransport {
public:
    // Requests of transact and PDUs of write, in order.
    std::vector<std::string> written;
    std::vector<uint16_t> transactLimits;
    std::deque<std::string> replies;
    int reads = 0;
    int transacts = 0;
    int closes = 0;

    void connect(const std::string&) override {}
    void connect(const std::string&, uint16_t) override {}
    void close() override { ++closes; }
    void transact(NetBuf& request, NetBuf& response, uint16_t maxResponse) override;
    void write(NetBuf& buffer) override;
    // No reply left: std::runtime_error.
    void read(NetBuf& buffer) override;
    uint32_t protocolId() const override { return 0; }
    std::string providerName() const override { return "scripted"; }

private:
    void serve(NetBuf& buffer);
};

// The data of a buffer from its start.
std::string bufferBytes(const NetBuf& buffer);

// The 16-byte common header.
std::string rpcHeader(uint8_t type, uint8_t flags, uint16_t fragLength, uint16_t authLength, uint32_t callId,
                      uint32_t drep = 0x10, uint8_t version = 5);
// NDR 2.0's UUID in wire order.
std::string ndrSyntax();

struct BindAckSpec {
    uint8_t type = 12;
    uint32_t callId = 1;
    std::string secondary = std::string("\\PIPE\\samr\0", 11);
    uint16_t result = 0;
    std::string syntax = ndrSyntax();
    uint32_t syntaxVersion = 2;
    std::string verifier;  // trailer and token
    uint32_t drep = 0x10;
    uint8_t version = 5;
    uint16_t maxXmit = 4280;
    uint16_t maxRecv = 4280;
};
std::string bindAck(const BindAckSpec& spec);
// A response PDU carrying the stub.
std::string responsePdu(uint32_t callId, uint8_t flags, const std::string& stub);
std::string faultPdu(uint32_t callId, uint32_t status);

}  // namespace vexo::test
