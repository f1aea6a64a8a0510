// fuzz-depends: vexo_msrpc
// Protected responses are outside bytes: the first byte picks the level,
// the rest, its type byte made a response's, goes through the Kerberos
// provider's decode over a GSS double whose checks pass (the provider's own
// length and trailer checks are what is exercised).
#include <cstdint>
#include <memory>
#include <string>

#include "krb5/gsskerberos.h"
#include "msrpc/rpcsec_kerberos.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "wire/netbuf.h"

namespace {

class GssDouble : public vexo::GSSKerberos {
public:
    GssDouble() : vexo::GSSKerberos("host/dc1", 1) {}
    std::string initCredentials(const char* cacheName, krb5_dc_locator_fn) override { return cacheName; }
    void verifyMIC(const unsigned char*, int, const unsigned char*, int) override {}
    void unwrapInPlace(const unsigned char*, int, unsigned char* data, int length) override
    {
        for (int i = 0; i < length; ++i)
            data[i] ^= 0x5c;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 70000)
        return 0;
    vexo::Props().put(vexo::RpcSecKerberos::LEVEL_KEY, (data[0] & 1) != 0 ? "5" : "6");
    vexo::RpcSecKerberos provider("host/dc1", "FILE:/nonexistent",
                                  [](const std::string&) { return std::make_unique<GssDouble>(); });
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
