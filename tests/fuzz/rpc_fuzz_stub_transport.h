// An RPC transport for the fuzz targets: every request is answered with one
// response PDU whose stub is the outside bytes, under the request's call id.
#pragma once

#include <cstdint>
#include <string>

#include "msrpc/rpctransport.h"
#include "wire/netbuf.h"

namespace vexo::fuzz {

// Answers every request with one response PDU carrying the stub.
class StubTransport : public RPCTransport {
public:
    std::string stub;

    void connect(const std::string&) override {}
    void connect(const std::string&, uint16_t) override {}
    void close() override {}
    void transact(NetBuf& request, NetBuf& response, uint16_t) override
    {
        m_callId = request.size() >= 16 ? request.getUint32At(12) : 0;
        read(response);
    }
    void write(NetBuf&) override {}
    void read(NetBuf& buffer) override
    {
        buffer.reset();
        const uint32_t length = static_cast<uint32_t>(24 + stub.size());
        const uint8_t header[16] = {5, 0, 2, 3, 0x10, 0, 0, 0,
                                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0,
                                    static_cast<uint8_t>(m_callId), static_cast<uint8_t>(m_callId >> 8),
                                    static_cast<uint8_t>(m_callId >> 16), static_cast<uint8_t>(m_callId >> 24)};
        buffer.putData(header, sizeof header);
        buffer.putUint32(static_cast<uint32_t>(stub.size()));
        buffer.putUint32(0);
        if (!stub.empty())
            buffer.putData(stub.data(), stub.size());
        buffer.setCursor(0);
    }
    uint32_t protocolId() const override { return 0; }
    std::string providerName() const override { return "fuzz"; }

private:
    uint32_t m_callId = 0;
};

}  // namespace vexo::fuzz
