// fuzz-depends: vexo_msrpc
// NTLMSSP messages are outside bytes: the input is read as a CHALLENGE by
// the initiator (which then answers it) and as NEGOTIATE and AUTHENTICATE
// by the acceptor's readers.
#include <cstdint>
#include <string>

#include "crypto/kcrypt.h"
#include "msrpc/ntlmssp.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        vexo::NtlmSSP initiator("dom", "ws", "user", "", 0x60080235, 2, false);
        initiator.setNtHash(std::string(16, '\x11'));
        initiator.fixedValues = true;  // no random or clock values in a replayable run
        try {
            initiator.setMsgType2(bytes);
            initiator.ntlmAuth3();
        } catch (const VEXOException&) {
        }
    }
    vexo::NtlmSSP acceptor;
    try {
        acceptor.setMsgType1(bytes);
    } catch (const VEXOException&) {
    }
    try {
        acceptor.setMsgType3(bytes);
    } catch (const VEXOException&) {
    }
    return 0;
}
