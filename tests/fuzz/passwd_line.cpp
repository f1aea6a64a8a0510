// fuzz-depends: nss_skaldrin_core
// Bytes as an /etc/passwd stream read by the module's own reader.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "nss/nsslam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream)
        return 0;
    struct passwd pw;
    char buffer[1024];
    size_t room = 1 + data[0] % sizeof buffer;
    int rc;
    while ((rc = parsePasswdLine(&pw, buffer, room, stream)) >= 0) {
        if (rc == 0) {
            size_t used = strlen(pw.pw_name) + strlen(pw.pw_passwd) + strlen(pw.pw_gecos) + strlen(pw.pw_dir) +
                          strlen(pw.pw_shell) + 5;
            if (used > room || pw.pw_name[0] == '+' || pw.pw_name[0] == '-')
                __builtin_trap();
        }
    }
    fclose(stream);
    return 0;
}
