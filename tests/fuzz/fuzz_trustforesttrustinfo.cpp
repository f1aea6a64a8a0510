// fuzz-depends: vexo
// Decodes arbitrary bytes as forest trust information: the parser absorbs
// every overrun, so nothing may leave it, and a result is all or nothing.
#include "discovery/trustforesttrustinfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vexo::TrustForestTrustInfo info(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& suffix : info.getUpnSuffixes())
        if (suffix.empty())
            __builtin_trap();
    (void)info.toString();
    return 0;
}
