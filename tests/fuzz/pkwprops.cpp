// fuzz-depends: nss_skaldrin_core
// Bytes as a configuration stream of the passwd module, then its getters,
// value lists (inline only: "file:" values are dropped) and dump.
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/pelkit/client_props.h"
#include "lib/pelkit/value_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // list files would read the machine's files
    for (size_t at = text.find("file:"); at != std::string::npos; at = text.find("file:", at))
        text[at] = 'F';
    if (text.empty())
        return 0;
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream)
        return 0;
    PkwProps* props = nullptr;
    newPropsFromStream(&props, stream, size % 2, 0);
    fclose(stream);
    if (!props)
        return 0;
    for (PkwPropEntry* e = props->entries; e; e = e->next) {
        if (e->kind != PKW_ENTRY_PROPERTY)
            continue;
        int status = 0;
        getInt(props, e->name, 1, &status);
        getUInt(props, e->name, 1, &status);
        getBool(props, e->name, 1, &status);
        PkwValueList* list = getValueList(props, e->name, "a,b", &status);
        for (PkwValueItem* i = list ? list->first(list) : nullptr; i; i = list->next(list, i))
            isStringInPropertyList(props, e->name, i->get(i, 0), nullptr, &status);
    }
    dump(props);
    freeValueList(props, nullptr);
    freeProps(props);
    return 0;
}
