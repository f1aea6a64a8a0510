// fuzz-depends: vexo_wire
// SID texts in every shape, and the escaping and DN helpers over the same
// bytes: nothing may crash or read outside the input.
#include "wire/dn.h"
#include "runtime/error_util.h"
#include "wire/sid.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vexo::SID sid(text);
    sid.toString();
    sid.toDN();
    sid.isWellKnown();
    if (!sid.isNull()) {
        sid.toEscapedString();
        sid.domainSID();
        sid.getRid();
    }
    vexo::escapeRDNValue(text);
    vexo::escapeDNForFilter(text);
    try {
        vexo::unescapeDN(text);
    } catch (const vexo::BadDataException&) {
    }
    try {
        vexo::canonicalFromDN(text);
    } catch (const vexo::BadDataException&) {
    }
    vexo::parentDN(text);
    unsigned char out[1024];
    vexo::base64Decode(text.c_str(), out, sizeof(out));
    return 0;
}
