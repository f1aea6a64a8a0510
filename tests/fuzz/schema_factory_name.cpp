// fuzz-depends: vexo_schema
// Schema names come from the zone objects of the directory, which anyone
// allowed to edit a zone writes: arbitrary names (and levels) through the
// factory. Only its "unknown schema" failure may leave it; what it builds
// answers its type and is deleted again.
#include "runtime/error_util.h"
#include "schema/kivschema.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    const int32_t level = size > 0 ? static_cast<int32_t>(data[0] % 8) : 0;
    const std::string name(reinterpret_cast<const char*>(data), size);
    try {
        std::unique_ptr<ExtSchema> schema = createSchema(name, "CN=z,DC=vexo,DC=test", level);
        if (schema && schema->getType().empty())
            __builtin_trap();
    } catch (const BadDataException& e) {
        if (e.rc() != -1)
            __builtin_trap();
    }
    return 0;
}
