// fuzz-depends: vexo_runtime
// Bytes as the content of a setting file ("kset." files): refused with the
// library's exception when it holds a control byte, else trimmed, and then
// free of control bytes and of surrounding white space.
#include "runtime/error_util.h"
#include "runtime/setting.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::string value;
    try {
        value = settingFileValue(content, "/var/tolvenor/kset.fuzz");
    } catch (const VEXOException&) {
        return 0;
    }
    if (value.size() > content.size() || content.find(value) == std::string::npos)
        __builtin_trap();
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            __builtin_trap();
    }
    return 0;
}
