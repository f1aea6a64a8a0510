// fuzz-depends: nss_skaldrin_core
// Bytes as a per-user audit-level record, and as an audit level.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/pelkit/zq_auditlevel.h"
#include "tests/fuzz/pkw_fuzz_context.h"

// Gives the same text to both parsers and traps when a result is out of range; a null record is
// simply skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // Cuts at the first NUL, where a C string ends; with none, npos keeps the whole text.
    text = text.substr(0, text.find('\0'));
    FuzzClientContext context;
    ZqUserProperty* record = parseUserProperty(context.get(), text.c_str());
    if (record) {
        if (record->level < 0 || record->level > 3 || record->type < 0 || record->type > 2)
            __builtin_trap();
        free(record);
    }
    int level = parseAuditLevel(text.c_str());
    // Here -1 passes too, unlike in a record's level.
    if (level < -1 || level > 3)
        __builtin_trap();
    return 0;
}
