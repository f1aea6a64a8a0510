// fuzz-depends: vexo_objecthelper
// The addresses of host and ether lookups come from name-service callers:
// arbitrary text through the IPv6 and ethers search-key builders and the
// ethers address comparison. Only BadDataException (an ethers address
// without six groups) may leave.
#include <cstddef>
#include <cstdint>
#include <string>

#include "objecthelper/etherobjecthelper.h"
#include "objecthelper/hostobjecthelper.h"
#include "runtime/error_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    HostObjectHelper::wildcardKey(text);
    const std::size_t half = text.size() / 2;
    EtherObjectHelper::sameAddress(text.substr(0, half), text.substr(half));
    try {
        EtherObjectHelper::wildcardKey(text);
    } catch (const BadDataException&) {
    }
    return 0;
}
