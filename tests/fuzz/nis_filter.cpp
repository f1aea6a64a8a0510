// fuzz-depends: vexo_schema
// The key and condition values of a NIS-map search come from name-service
// callers (any local program): arbitrary key and values for every map class
// through the filter builder. Only BadDataException may leave, and outside
// backslash escapes the parentheses of the filter balance (no value ends
// its term or adds one).
//
// Input: one byte picking the class (mod 20, 19 a class that is no map), one
// flags byte (bit 0 case-sensitive), then NUL-separated texts: the key, then
// attribute/value pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "schema/kivschema.h"
#include "runtime/error_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 2)
        return 0;
    static const char* const CLASSES[] = {
        "NisNetgroup",     "IpProtocol",      "oncRpc",          "ipHost",           "nisMailAlias",
        "ipService",       "ieee802Device",   "ipNetwork",       "IpNetmask",        "SolarisProject",
        "BootableDevice",  "sunPrinter",      "SolarisAuthAttr", "SolarisProfAttr",  "SolarisUserAttr",
        "SolarisExecAttr", "SolarisAuditUser", "automount",      "automountMap",     "Person"};
    const std::string category = CLASSES[data[0] % 20];
    const bool caseSensitive = (data[1] & 1) != 0;
    std::vector<std::string> texts(1);
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(data[i]);
    }
    NssKeyValues keyValues;
    for (size_t i = 1; i + 1 < texts.size(); i += 2)
        keyValues[texts[i]] = texts[i + 1];
    KIVSchema schema(2, "KIV", "CN=z,DC=x", 1);
    std::string filter;
    try {
        filter = schema.findByNssKeyValueFilter(texts[0], keyValues, category, caseSensitive);
    } catch (const BadDataException&) {
        return 0;
    }
    int depth = 0;
    for (size_t i = 0; i < filter.size(); ++i) {
        if (filter[i] == '\\') {
            ++i;
            continue;
        }
        if (filter[i] == '(')
            ++depth;
        if (filter[i] == ')' && --depth < 0)
            std::abort();
    }
    if (depth != 0)
        std::abort();
    return 0;
}
