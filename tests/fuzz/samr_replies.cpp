// fuzz-depends: vexo_msrpc
// SAMR replies are outside bytes: the first byte picks the call (connect,
// open domain, create user, open user, query and set the account control,
// look a name up, change a password), the rest is the reply's stub. The
// readers may only raise the library's exceptions.
#include <cstdint>
#include <memory>
#include <string>

#include "msrpc/rpctransport.h"
#include "msrpc/sam.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "wire/sid.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 60000)
        return 0;
    auto transport = std::make_shared<StubTransport>();
    transport->stub.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    vexo::SAM sam(transport);
    const uint8_t handle[20] = {};
    try {
        uint32_t a = 0;
        uint32_t b = 0;
        uint8_t user[20] = {};
        switch (data[0] % 8) {
        case 0:
            sam.connect2("\\\\DC1", 0x02000000);
            break;
        case 1:
            sam.openDomain(0x02000000, vexo::SID("S-1-5-21-1-2-3"));
            break;
        case 2:
            sam.createUser2("user", 0x10, 0x02000000, a, b);
            break;
        case 3:
            sam.openUser(1105, 0x02000000, user);
            break;
        case 4:
            sam.queryInformationUser(handle, 16, a);
            break;
        case 5:
            sam.setUserInformation(handle, 16, 0x200);
            break;
        case 6:
            sam.lookupNamesInDomain("user", a);
            break;
        default: {
            vexo::SamChgPwdUserParams params;
            params.serverShortName = "DC1";
            params.user = "user";
            params.ntNewPassword = std::string(516, '\x11');
            params.ntVerifier = std::string(16, '\x22');
            sam.changePasswordUser(params);
            break;
        }
        }
    } catch (const VEXOException&) {
    }
    return 0;
}
