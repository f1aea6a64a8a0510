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
#include "runtime/error_util.h"
#include "tests/fuzz/rpc_fuzz_stub_transport.h"
#include "wire/netbuf.h"

namespace {

using vexo::fuzz::StubTransport;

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
