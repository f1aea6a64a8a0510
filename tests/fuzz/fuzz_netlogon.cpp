// fuzz-depends: vexo
// LDAP ping answers are outside bytes: the NETLOGON decoder must fail only
// with the library's exceptions, never read out of bounds or recurse without
// end. The first byte picks the NtVer the request carried (which changes
// the opcode-23 layout); the rest is the "netlogon" value.
#include "discovery/siteinfo.h"
#include "runtime/error_util.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    NetLogonResponse response;
    response.requestedNtVer = data[0];
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        SiteInfo::decodeNetLogonBytes(value, response);
    } catch (const VEXOException&) {
    }
    return 0;
}
