// fuzz-depends: vexo_msrpc
// Protected responses are outside bytes: the first byte picks the
// algorithm set and the level, the rest, its type byte made a response's,
// goes through the secure-channel provider's decode with a fixed key.
#include <cstdint>
#include <string>

#include "msrpc/schannel.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "wire/netbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool aes = (data[0] & 1) != 0;
    vexo::Props().put(vexo::RpcSecChannel::LEVEL_KEY, (data[0] & 2) != 0 ? "5" : "");
    vexo::RpcSecChannel provider("DOM", "HOST", std::string(16, '\x33'), aes ? 0x01000000u : 0u);
    vexo::NetBuf pdu;
    if (size > 1)
        pdu.putData(data + 1, size - 1);
    if (size > 3)
        pdu.putUint8At(2, 2);
    pdu.setCursor(0);
    try {
        provider.decode(pdu);
        pdu.getBytes(pdu.remaining());
    } catch (const VEXOException&) {
    }
    return 0;
}
