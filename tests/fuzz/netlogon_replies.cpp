// fuzz-depends: vexo_msrpc
// NETLOGON replies are outside bytes: the first byte picks the call
// (challenge, authenticate, SamLogon, SamLogonEx, DsrGetDcNameEx2,
// GetDomainInfo, EnumerateTrustedDomainsEx), the rest is the reply's stub.
// The readers may only raise the library's exceptions.
#include <cstdint>
#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcsec.h"
#include "msrpc/rpctransport.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace {

// Answers every request with one response PDU carrying the stub.
class StubTransport : public vexo::RPCTransport {
public:
    std::string stub;

    void connect(const std::string&) override {}
    void connect(const std::string&, uint16_t) override {}
    void close() override {}
    void transact(vexo::NetBuf& request, vexo::NetBuf& response, uint16_t) override
    {
        m_callId = request.size() >= 16 ? request.getUint32At(12) : 0;
        read(response);
    }
    void write(vexo::NetBuf&) override {}
    void read(vexo::NetBuf& buffer) override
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

struct ChannelTyped : vexo::RpcSec {
    ChannelTyped() { m_type = AUTH_NETLOGON; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 60000)
        return 0;
    auto transport = std::make_shared<StubTransport>();
    transport->stub.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const int call = data[0] % 8;
    std::unique_ptr<vexo::NetLogon> client =
        call == 4 ? std::make_unique<vexo::NetLogon>(transport, std::make_shared<ChannelTyped>())
                  : std::make_unique<vexo::NetLogon>(transport);
    try {
        std::string key, validation;
        switch (call) {
        case 0:
            client->requestChallenge("DC1", "HOST");
            break;
        case 1:
            client->authenticate(std::string(16, '\x11'), 0x0017FFFF, true);
            break;
        case 2:
        case 3:
        case 4:
            if (call == 2)
                client->samLogonGenericInfo("Kerberos", "DOM", "data", validation);
            else
                client->samLogonNetworkLogon("user", "DOM", std::string(8, 'c'), std::string(24, 'r'), "", 0, key,
                                             validation);
            break;
        case 5: {
            vexo::DomainControllerInfo info;
            client->getDcNameEx2("\\\\DC1", "dom.test", nullptr, 0, info);
            break;
        }
        case 6:
            client->getDomainInfo(vexo::WorkstationInfo());
            break;
        default: {
            vexo::ADObjectList trusts;
            client->getDomainTrusts("\\\\DC1", trusts);
            break;
        }
        }
    } catch (const VEXOException&) {
    }
    return 0;
}
