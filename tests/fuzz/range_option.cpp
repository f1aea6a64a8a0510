// fuzz-depends: vexo_binding
// Arbitrary attribute descriptions through parseRangeOption, and the next
// requested name built from the bounds it reads.
#include "binding/ldapbind.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Descriptions are zero-terminated texts.
    const std::string returned(reinterpret_cast<const char*>(data), size);
    int low = 0;
    int high = 0;
    for (const char* name : {"member", "MEMBER", "m", ""}) {
        if (parseRangeOption(name, returned.c_str(), low, high) && high != -1)
            rangedAttributeName(name, static_cast<unsigned int>(high) + 1, -1);
    }
    rangedAttributeName("member", static_cast<unsigned int>(low), high);
    return 0;
}
