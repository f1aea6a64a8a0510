// fuzz-depends: vexo_krb5
// Bytes as a FILE credential cache (a memory file named by its /proc
// path), walked by the cache helpers over the stock library: the client
// principal, a valid TGT, the TGT's encryption type and time, whether it
// holds credentials. Each answers or raises its exception; none hangs.
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "runtime/ulkexcept.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int cacheFd = ::memfd_create("ccache", MFD_CLOEXEC);
    static std::unique_ptr<vexo::KerberosContext> context = [] {
        static const int confFd = ::memfd_create("krb5.conf", MFD_CLOEXEC);
        ::setenv("KRB5_CONFIG", ("/proc/self/fd/" + std::to_string(confFd)).c_str(), 1);
        return std::make_unique<vexo::KerberosContext>();
    }();
    if (cacheFd < 0 || ::ftruncate(cacheFd, 0) != 0 ||
        (size > 0 && ::pwrite(cacheFd, data, size, 0) != static_cast<ssize_t>(size)))
        __builtin_trap();
    const std::string name = "FILE:/proc/self/fd/" + std::to_string(cacheFd);
    krb5_context ctx = context->get();
    try {
        (void)vexo::GetUPN(name);
        (void)vexo::ccacheHasCreds(ctx, name);
        vexo::KerberosCCache cache(ctx);
        if (krb5_cc_resolve(ctx, name.c_str(), &cache.cache) != 0)
            return 0;
        cache.close = true;
        (void)vexo::validTgt(ctx, cache.cache);
        krb5_enctype type = 0;
        krb5_timestamp authTime = 0;
        (void)vexo::isKrb5CC(ctx, cache.cache, type, authTime);
        try {
            (void)vexo::getEncTypeFromCache(ctx, cache.cache);
        } catch (const KerberosException&) {
        }
    } catch (const VEXOException&) {
    }
    return 0;
}
