// Putting a thread's GSS credential-cache name back. Stock keeps only the
// current name per thread; setting a null name returns the thread to the
// library default, and a name kept by a caller that asked for it lives here,
// per thread, until it is put back.
#include "krb5/krb5ext/gssext.h"

#include <gssapi/gssapi_krb5.h>

#include <cstdlib>
#include <cstring>

namespace {

struct KeptName {
    char* name = nullptr;
    bool kept = false;
    ~KeptName() { std::free(name); }
};

thread_local KeptName t_kept;

}  // namespace

extern "C" OM_uint32 gss_krb5_restore_ccache_keep(OM_uint32* minor_status, const char* name)
{
    const char* previous = nullptr;
    const OM_uint32 major = gss_krb5_ccache_name(minor_status, name, &previous);
    if (GSS_ERROR(major))
        return major;
    // Stock's previous name is valid only until the thread's next call.
    char* copy = previous != nullptr ? strdup(previous) : nullptr;
    std::free(t_kept.name);
    t_kept.name = copy;
    t_kept.kept = true;
    return major;
}

extern "C" OM_uint32 gss_krb5_restore_ccache_name(OM_uint32* minor_status, char** previous_name)
{
    OM_uint32 minor = 0;
    const char* target = t_kept.kept ? t_kept.name : nullptr;
    const OM_uint32 major = gss_krb5_ccache_name(&minor, target, nullptr);
    if (minor_status != nullptr)
        *minor_status = minor;
    if (GSS_ERROR(major))
        return major;
    char* saved = t_kept.name;
    t_kept.name = nullptr;
    t_kept.kept = false;
    if (previous_name != nullptr)
        *previous_name = saved;
    else
        std::free(saved);
    return GSS_S_COMPLETE;
}
