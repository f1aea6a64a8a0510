// fuzz-depends: vexo
// Reads arbitrary text as a saved controller list: damaged lines are skipped,
// and whatever is accepted formats back into one line per type.
#include "discovery/netstate.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vexo::DCPairList list;
    vexo::parseDCListText(std::string(reinterpret_cast<const char*>(data), size), list);
    const std::string text = vexo::formatDCList(list);
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    if (lines < vexo::SERVICE_TYPE_COUNT)
        __builtin_trap();
    return 0;
}
