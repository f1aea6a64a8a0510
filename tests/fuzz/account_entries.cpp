// fuzz-depends: vexo_runtime
// The passwd and group entry readers over arbitrary bytes with buffer sizes
// from 1 to 2048 (the first two input bytes choose it); users can write
// their own GECOS field, so these lines are outside input.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/local_accounts.h"

namespace {

template <typename Record, typename Next>
void readAll(const std::vector<char>& text, int size, Next next)
{
    if (text.empty()) {
        return;
    }
    std::vector<char> copy(text);
    FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (stream == nullptr) {
        return;
    }
    // Exactly `size` bytes, so that any write past the end is caught.
    std::unique_ptr<char[]> buffer(new char[size]);
    Record record;
    for (int i = 0; i < 100000; ++i) {
        std::memset(&record, 0, sizeof(record));
        if (next(&record, buffer.get(), size, stream) == -1) {
            break;
        }
    }
    fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int bufferSize = 1 + ((data[0] << 8) | data[1]) % 2048;
    const std::vector<char> text(data + 2, data + size);
    readAll<struct passwd>(text, bufferSize, vexo::nextPasswdEntry);
    readAll<struct group>(text, bufferSize, [](struct group* g, char* b, int s, FILE* f) {
        const int rc = vexo::nextGroupEntry(g, b, s, f);
        if (rc == 0) {
            // Every member pointer must lie inside the buffer and end there.
            for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
                if (*m < b || *m >= b + s || std::memchr(*m, '\0', static_cast<size_t>(b + s - *m)) == nullptr) {
                    __builtin_trap();
                }
            }
        }
        return rc;
    });
    return 0;
}
