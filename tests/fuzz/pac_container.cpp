// fuzz-depends: vexo_krb5
// An AD-IF-RELEVANT element of a service ticket, or a bare PAC, is outside
// bytes: the parser must fail only with the library's exceptions and never
// read outside the buffer. The first byte picks the entry (odd: bare PAC).
#include "krb5/pac.h"
#include "runtime/error_util.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    vexo::PacInfo info;
    try {
        if ((data[0] & 1) != 0) {
            vexo::parsePacBytes(data + 1, size - 1, info);
        } else {
            krb5_authdata element{};
            element.ad_type = 1;
            element.length = static_cast<unsigned int>(size - 1);
            element.contents = const_cast<uint8_t*>(data + 1);
            vexo::parsePacAuthData(element, info);
        }
        std::string request;
        info.buildVerifyPacRequest(request);
    } catch (const VEXOException&) {
    }
    return 0;
}
