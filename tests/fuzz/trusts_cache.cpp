// fuzz-depends: vexo
// Reads arbitrary text as the setting "trusts": nothing may leave the
// reader, and every entry it keeps carries its DN, name, SID and NetBIOS
// name, and no field holds a line break or the separator.
#include "agent/domain_info.h"
#include "adobject/entry_value.h"
#include "runtime/properties.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The settings come from the configuration: no file is touched.
    vexo::Props().put("kset.files.disabled", "true");
    vexo::Props().put("kset.trusts", std::string(reinterpret_cast<const char*>(data), size));
    try {
        vexo::ADObjectList list;
        const bool whole = ReadTrustsCache(list);
        if (whole && list->empty())
            __builtin_trap();
        for (vexo::ADObject entry : *list) {
            for (const char* name : {"_dn", "cn", "_SID", "nETBIOSName"}) {
                const std::string value = vexo::entryValue(entry, name);
                if (value.empty() || value.find_first_of("|\n") != std::string::npos)
                    __builtin_trap();
            }
            if (entry.getSID().isNull())
                __builtin_trap();
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
