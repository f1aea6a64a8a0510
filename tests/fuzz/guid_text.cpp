// fuzz-depends: vexo_wire
// Bytes as GUID texts: the lenient text parser never fails, the strict
// extended-DN parser fails only with the library's exception, the text
// constructor chooses between them, and every GUID read formats into texts
// that read back to the same bytes.
#include "runtime/error_util.h"
#include "wire/guid.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void roundTrip(const vexo::GuidBytes& bytes)
{
    using namespace vexo;
    const std::string display = guidToString(bytes);
    const std::string hex = guidToHex(bytes);
    if (!isGuidString(display.c_str()) || hex.size() != 32)
        __builtin_trap();
    if (!(guidFromString(display) == bytes) || !(guidFromString(hex) == bytes) ||
        !(guidFromExtendedDN(guidToExtendedDN(bytes)) == bytes) || swapGuidText(swapGuidText(display)) != display)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    roundTrip(guidFromString(text));
    (void)isGuidString(text.c_str());
    (void)swapGuidText(text);
    try {
        roundTrip(guidFromExtendedDN(text));
    } catch (const VEXOException&) {
    }
    try {
        roundTrip(Guid(text).bytes());
    } catch (const VEXOException&) {
    }
    (void)Guid::fromBinary(text).toString();
    return 0;
}
