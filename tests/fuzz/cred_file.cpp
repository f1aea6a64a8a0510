// fuzz-depends: vexo_credapi
// Bytes as a sealed credential file in a scratch directory, read by
// ProtectedCredential::load: it loads or raises its exception, and never
// reads more than the element's bounded size.
#include "credapi/protectedcred.h"
#include "runtime/error_util.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char templ[] = "/tmp/cred_file_fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    const std::string path = dir + "/fuzz.cred";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        __builtin_trap();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))
        __builtin_trap();
    ::close(fd);
    vexo::ProtectedCredential credential("fuzz");
    credential.path = path;
    try {
        credential.load(true);
        if (!credential.isLoaded())
            __builtin_trap();
    } catch (const VEXOException&) {
    }
    return 0;
}
