// fuzz-depends: vexo_audit
// A parameter list decoded from the bytes (codes 0-20; values stored as the
// event API stores them: 4 or 8 bytes, 16-byte times, NUL-terminated texts,
// size 0 for none) through the rendering and the event text.
#include "audit/audit_trail_internal.h"
#include "audit/audit_trail_plugin.h"
#include "runtime/log_destination.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void discardRecord(int, const char*) {}

const bool g_quiet = [] {
    vexo::setMessageWriter(&discardRecord);
    return true;
}();

// Value bytes per code (texts: up to the next NUL).
std::size_t widthOf(uint32_t code)
{
    switch (code) {
    case 3: case 6: case 7: return 8;
    case 12: return 16;
    case 8: return 0;
    default: return 4;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)g_quiet;
    vexo::AuditTrailParamList params;
    std::size_t at = 0;
    while (at + 2 <= size && params.size() < 20) {
        const uint32_t code = data[at] % 21;
        const bool none = (data[at + 1] & 1) != 0;
        at += 2;
        vexo::AuditTrailParam& record = params.append(code);
        if (none)
            continue;
        if (code == 8) {
            const void* end = std::memchr(data + at, '\0', size - at);
            std::size_t length = end ? static_cast<const uint8_t*>(end) - (data + at) : size - at;
            std::string text(reinterpret_cast<const char*>(data + at), length);
            vexo::AuditTrailParamList::store(record, text.c_str(), static_cast<uint32_t>(length + 1));
            at += end ? length + 1 : length;
            continue;
        }
        const std::size_t width = widthOf(code);
        if (at + width > size)
            break;
        vexo::AuditTrailParamList::store(record, data + at, static_cast<uint32_t>(width));
        at += width;
    }
    std::string format;
    for (std::size_t i = 0; i < params.size(); ++i)
        format += " p=%s";
    if (vexo::EscapeATParamCefString(&params)) {
        char text[1024];
        vexo::formatAuditEventText(text, sizeof text, format.c_str(), params);
        if (std::strlen(text) >= sizeof text)
            __builtin_trap();
    }
    return 0;
}
