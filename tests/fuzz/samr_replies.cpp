// fuzz-depends: vexo_msrpc
// SAMR replies are outside bytes: the first byte picks the call (connect,
// open domain, create user, open user, query and set the account control,
// look a name up, change a password), the rest is the reply's stub. The
// readers may only raise the library's exceptions.
#include <cstdint>
#include <memory>
#include <string>

#include "msrpc/sam.h"
#include "runtime/error_util.h"
#include "tests/fuzz/rpc_fuzz_stub_transport.h"
#include "wire/netbuf.h"
#include "wire/sid.h"

using vexo::fuzz::StubTransport;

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
