// fuzz-depends: vexo_krb5
// A PAC's logon information and an NTLM logon's validation information are
// outside bytes: the decoder must fail only with the library's exceptions and
// never read outside the buffer. The first byte picks the mode (odd: NTLM).
#include "krb5/pac.h"
#include "runtime/error_util.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > INT_MAX)
        return 0;
    const bool ntlm = (data[0] & 1) != 0;
    vexo::PacInfo info;
    try {
        if (ntlm) {
            vexo::parseNtlmLogonInfo(std::string(reinterpret_cast<const char*>(data + 1), size - 1), info);
        } else {
            vexo::pac::Buffer f(static_cast<int32_t>(size - 1), data + 1, true);
            vexo::DoLogonInfo(f, info, false);
        }
    } catch (const VEXOException&) {
    }
    return 0;
}
