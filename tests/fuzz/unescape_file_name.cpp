// fuzz-depends: vexo_runtime
// Escaped file names from outside: unescaping either fails cleanly or gives
// a text whose escaped form unescapes to it again; escaping any text gives a
// name without "/" or NUL that unescapes to the text less its NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/error_util.h"
#include "runtime/file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string plain = unescapeFileName(text);
        if (unescapeFileName(escapeFileName(plain)) != plain) {
            abort();
        }
    } catch (const BadDataException&) {
    }
    const std::string escaped = escapeFileName(text);
    if (escaped.find('/') != std::string::npos || escaped.find('\0') != std::string::npos) {
        abort();
    }
    std::string withoutNul;
    for (char c : text) {
        if (c != '\0') {
            withoutNul += c;
        }
    }
    if (unescapeFileName(escaped) != withoutNul) {
        abort();
    }
    return 0;
}
