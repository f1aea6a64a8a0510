// fuzz-depends: nss_skaldrin_core
// Bytes as the content of one of the agent's settings files that the
// passwd module reads ("/var/tolvenor/kset.*"): "<unknown>" for an empty
// content or a control byte, else the trimmed text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/pelkit/client_props.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As the module reads it: the bytes and a NUL after them.
    char* content = static_cast<char*>(std::malloc(size + 1));
    if (!content)
        return 0;
    if (size)
        std::memcpy(content, data, size);
    content[size] = '\0';
    char* value = pkwSettingValue(content, size);
    if (!value || std::strlen(value) > size + 9)
        __builtin_trap();
    for (const char* p = value; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 && *p != '\n')
            __builtin_trap();
    }
    std::free(value);
    std::free(content);
    return 0;
}
