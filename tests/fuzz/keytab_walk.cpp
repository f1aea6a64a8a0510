// fuzz-depends: vexo_krb5
// Bytes as a keytab file, read by the keytab readers over the stock
// library (the file is a memory file named by its /proc path): the newest
// key version, the keys of a version, the encryption types of a principal,
// and the record walk that tells a damaged keytab from a short one. Every
// reader either answers or raises KerberosException; the walk's offsets
// lie inside the file, in order.
#include "krb5/kerb_wrap.h"
#include "krb5/krb5_files.h"
#include "krb5/krb5keytab.h"
#include "runtime/ulkexcept.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

int memoryFile(const char* name)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        __builtin_trap();
    return fd;
}

void fill(int fd, const uint8_t* data, size_t size)
{
    if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        __builtin_trap();
}

std::string procPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

// Stock libkrb5 1.20 loses the key bytes and the realm of an entry cut
// inside its key (its read frees only the principal's components before it
// reports the end): the library's, not the walk's; every entry it hands out
// is released by the readers. The system's libkrb5 has no frame pointers
// and no names for its own frames: the slow unwinder reaches the cursor's
// call into it, which the suppression names.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vexo::KerberosKeytabCursor::next\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int keytabFd = memoryFile("keytab");
    static std::unique_ptr<vexo::KerberosContext> context = [] {
        static const int confFd = memoryFile("krb5.conf");
        ::setenv("KRB5_CONFIG", procPath(confFd).c_str(), 1);
        return std::make_unique<vexo::KerberosContext>();
    }();
    fill(keytabFd, data, size);
    const std::string path = procPath(keytabFd);

    const vexo::KeytabLayout layout = vexo::keytabLayout(keytabFd);
    long last = 1;
    for (long offset : layout.entries) {
        if (offset <= last || offset + 4 > static_cast<long>(size))
            __builtin_trap();
        last = offset;
    }
    if (layout.brokenAt >= static_cast<long>(size) || (layout.brokenAt >= 0 && layout.brokenAt <= last - 1))
        __builtin_trap();

    krb5_context ctx = context->get();
    try {
        std::string p = path;
        const unsigned kvno = vexo::lastKvnoKrb5Keytab(ctx, p, "");
        vexo::KeytabKeys keys;
        vexo::GetKeytabKeysForKvno(ctx, path, kvno, keys);
        std::vector<int> types;
        vexo::GetEncTypesInKeytab(ctx, path, kvno, "host/h.x.test@X.TEST", types);
    } catch (const VEXOException&) {
        // A keytab that cannot be read, or damage: the readers' error.
    }
    return 0;
}
