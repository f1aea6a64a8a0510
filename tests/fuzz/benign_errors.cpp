// fuzz-depends: vexo_msrpc
// "agentrix.netlogon.benign.errors" is administrator text: the input is the
// value, looked up with a status taken from its first four bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "msrpc/rpcwrap.h"
#include "runtime/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    uint32_t status = 0;
    std::memcpy(&status, data, size < 4 ? size : 4);
    vexo::Props().put(vexo::NETLOGON_BENIGN_ERRORS_KEY, std::string(reinterpret_cast<const char*>(data), size));
    vexo::isConfiguredError(status);
    vexo::isConfiguredError(0xC000006A);
    return 0;
}
