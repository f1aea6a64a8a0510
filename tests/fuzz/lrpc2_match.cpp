// fuzz-depends: pelkit
// LRPC2MsgMatch over a text and a pattern (split at the first NUL).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/pelkit/lrpc2_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(p, 0, size);
    size_t split = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size;
    // Long inputs only make the walk slower, not different.
    std::string text(p, split < 32 ? split : 32);
    std::string pattern;
    if (split < size)
        pattern.assign(p + split + 1, size - split - 1 < 32 ? size - split - 1 : 32);
    pattern = pattern.c_str();
    int r = LRPC2MsgMatch(text.c_str(), pattern.c_str());
    if (r < -2 || r > static_cast<int>(text.size()))
        std::abort();
    return 0;
}
