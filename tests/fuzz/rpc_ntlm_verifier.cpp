// fuzz-depends: vexo_msrpc
// Protected responses are outside bytes: each input, its type byte made a
// response's, goes through the NTLM provider's decode with fixed keys.
#include <cstdint>
#include <string>

#include "msrpc/rpcsec_ntlm.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vexo::RpcSecNtlm provider("dom", "ws", "user", std::string(16, '\x22'));
    provider.engine().computeFixedKeys(std::string(8, '\x55'), std::string(8, '\x55'), "");
    vexo::NetBuf pdu;
    if (size != 0)
        pdu.putData(data, size);
    if (size > 2)
        pdu.putUint8At(2, 2);
    pdu.setCursor(0);
    try {
        provider.decode(pdu);
        pdu.getBytes(pdu.remaining());
    } catch (const VEXOException&) {
    }
    return 0;
}
