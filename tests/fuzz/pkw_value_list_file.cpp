// fuzz-depends: nss_skaldrin_core
// Bytes as a "file:" value-list file read by the passwd module's C reader:
// lines up to the buffer size, comments skipped, items split at blanks and
// commas. Every item is a non-empty NUL-terminated text of the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/pelkit/client_props.h"
#include "lib/pelkit/value_list.h"
#include "tests/fuzz/pkw_fuzz_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;  // fmemopen needs a buffer
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
    if (!stream)
        return 0;
    int failed = 0, readFailed = 0;
    PkwValueList* list = pkwReadListStream(fuzzProperties(), stream, &failed, &readFailed);
    std::fclose(stream);
    if (list) {
        int count = 0;
        for (PkwValueItem* item = list->first(list); item; item = list->next(list, item)) {
            const char* text = item->get(item, 0);
            if (!text || !*text)
                __builtin_trap();
            ++count;
        }
        if (count != list->count(list))
            __builtin_trap();
        pkwDestroyValueList(list);
    }
    return 0;
}
