// fuzz-depends: vexo_runtime
// Outside bytes through the lenient UTF-8 and UCS-2 conversions (both byte
// orders). The converters must read nothing past the given count, and UTF-8
// that they produce must decode back to the same units.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/utf8.h"

namespace {
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    // An exact-size copy, so that a read past the count is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) {
        memcpy(bytes.get(), data, size);
    }
    for (int order = 0; order < 2; ++order) {
        unichar* units = nullptr;
        size_t unitCount = 0;
        if (utf8ToUcs2(bytes.get(), size, &units, &unitCount, order) != 0) {
            continue;
        }
        std::unique_ptr<unichar, FreeDeleter> unitGuard(units);
        if (unitCount > size) {
            abort();
        }
        char* text = nullptr;
        size_t textCount = 0;
        if (ucs2ToUtf8(units, unitCount, &text, &textCount, order) != 0) {
            continue;
        }
        std::unique_ptr<char, FreeDeleter> textGuard(text);
        if (text[textCount] != '\0') {
            abort();
        }
        // What the encoder wrote decodes to the same units (BMP round trip).
        unichar* again = nullptr;
        size_t againCount = 0;
        if (utf8ToUcs2(reinterpret_cast<const unsigned char*>(text), textCount, &again, &againCount, order) == 0) {
            std::unique_ptr<unichar, FreeDeleter> againGuard(again);
            if (againCount != unitCount || memcmp(again, units, unitCount * sizeof(unichar)) != 0) {
                abort();
            }
        }
        char* fromBytes = nullptr;
        size_t fromBytesCount = 0;
        if (ucs2BytesToUtf8(bytes.get(), size, &fromBytes, &fromBytesCount, order) == 0) {
            free(fromBytes);
        }
    }
    return 0;
}
