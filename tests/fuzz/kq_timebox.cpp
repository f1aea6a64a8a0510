// fuzz-depends: vexo_kq
// A role's time box from a damaged store: the first eight bytes are the
// moment (seconds, little-endian), the rest the time box. Whatever its
// length, the lookup reads nothing past the box and a box of any length
// but 21 permits no hour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kq/timebox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    int64_t when = 0;
    std::memcpy(&when, data, sizeof when);
    // localtime_r covers years that fit an int; farther moments mean nothing here.
    when %= int64_t{1} << 40;
    const std::string box(reinterpret_cast<const char*>(data + 8), size - 8);
    const bool permitted = vexo::sam::timeboxPermits(box, when);
    if (permitted && !box.empty() && box.size() != vexo::sam::kTimeboxBytes)
        std::abort();
    return 0;
}
