// fuzz-depends: vexo_krb5
// A PAC_SIGNATURE_DATA buffer: its parser never raises for malformed bytes
// and never reads outside them.
#include "krb5/pac.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    vexo::pac::Buffer b(static_cast<int32_t>(size), data, true);
    vexo::PacSignature signature;
    vexo::parsePacSignature(b, signature);
    if (signature.Signature.size() > size)
        std::abort();
    return 0;
}
