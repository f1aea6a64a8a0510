// An RPC transport double that answers each request PDU with a function of
// its operation number and stub: a response stub, or a fault. It records
// every request (opnum and stub). No GoogleTest in here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msrpc/rpctransport.h"

namespace vexo::test {

struct RpcAnswer {
    std::string stub;
    uint32_t fault = 0;  // non-zero: a fault PDU with this status
};

struct RpcRequestSeen {
    uint16_t opnum = 0;
    std::string stub;
};

class ResponderTransport : public RPCTransport {
public:
    std::function<RpcAnswer(uint16_t opnum, const std::string& stub)> respond;
    std::vector<RpcRequestSeen> requests;

    void connect(const std::string&) override {}
    void connect(const std::string&, uint16_t) override {}
    void close() override {}
    void transact(NetBuf& request, NetBuf& response, uint16_t maxResponse) override;
    void write(NetBuf& buffer) override;
    void read(NetBuf& buffer) override;
    uint32_t protocolId() const override { return 0; }
    std::string providerName() const override { return "responder"; }

private:
    std::string m_pending;
};

}  // namespace vexo::test
