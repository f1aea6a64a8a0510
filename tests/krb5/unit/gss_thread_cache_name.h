// The GSS library's per-thread credential cache name, read without
// changing it.
#pragma once

#include <gssapi/gssapi_krb5.h>

#include <string>

namespace vexo::test {

// The thread's GSS cache name as the library would use it now; the name is
// put back to the default afterwards, so call it only where that is the
// expected state or the point of the check.
inline std::string threadCacheName()
{
    const char* previous = nullptr;
    OM_uint32 minor = 0;
    gss_krb5_ccache_name(&minor, "MEMORY:probe", &previous);
    std::string out = previous != nullptr ? previous : "";
    gss_krb5_ccache_name(&minor, nullptr, nullptr);
    return out;
}

}  // namespace vexo::test
