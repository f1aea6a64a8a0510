// An RPC transport for the fuzz targets: every transact and read serves the
// same outside bytes, three times at most; writes are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "msrpc/rpctransport.h"
#include "wire/netbuf.h"

namespace vexo::fuzz {

class ReplayTransport : public RPCTransport {
public:
    ReplayTransport(const uint8_t* data, size_t size) : m_bytes(reinterpret_cast<const char*>(data), size) {}
    void connect(const std::string&) override {}
    void connect(const std::string&, uint16_t) override {}
    void close() override {}
    void transact(NetBuf&, NetBuf& response, uint16_t) override { serve(response); }
    void write(NetBuf&) override {}
    void read(NetBuf& buffer) override { serve(buffer); }
    uint32_t protocolId() const override { return 0; }
    std::string providerName() const override { return "replay"; }

private:
    void serve(NetBuf& buffer)
    {
        if (++m_served > 3)
            throw std::runtime_error("no more replies");
        buffer.reset();
        if (!m_bytes.empty())
            buffer.putData(m_bytes.data(), m_bytes.size());
        buffer.setCursor(0);
    }
    std::string m_bytes;
    int m_served = 0;
};

}  // namespace vexo::fuzz
