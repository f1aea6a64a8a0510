// fuzz-depends: vexo_runtime
// Bytes as a "file:" value-list file read by the configuration: one element
// per line, comments and blank lines skipped, quotes and white space
// removed. No element holds a line break; the list is then written back in
// the file syntax and as one line.
#include "runtime/property_values.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::shared_ptr<ValueList> list = readValueFile(in);
    if (!list)
        return 0;
    for (const std::string& item : *list) {
        if (item.find('\n') != std::string::npos)
            __builtin_trap();
    }
    (void)joinValueList(*list, true, true, '\n');
    (void)joinValueList(*list, false, false, ' ');
    return 0;
}
