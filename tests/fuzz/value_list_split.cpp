// fuzz-depends: vexo_runtime
// A configuration line "k: <input>" loaded and its value read as a list;
// the raw value is also split directly. Nothing may crash or read past the
// text. "file:" values are skipped so the target never opens files.
#include <cstdint>
#include <sstream>
#include <string>

#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/property_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    std::string raw(reinterpret_cast<const char*>(data), size);
    if (raw.find("file:") != std::string::npos) {
        return 0;
    }
    (void)splitValueList(raw);
    for (char& c : raw) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    Properties props;
    std::istringstream in("k: " + raw + "\n");
    props.load(in, false);
    const auto list = props.getValueList("k", "d1 d2");
    (void)joinValueList(*list, true, true, ' ');
    return 0;
}
