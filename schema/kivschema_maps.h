// The NIS maps as the zone schema stores them: object class, container below
// "CN=NisMaps,", marker word, extension type, key attribute and parser.
#pragma once

#include "adobject/adobject.h"

namespace vexo {

struct NisMapRow {
    const char* category;
    const char* container;  // "" for the automount classes
    const char* marker;
    int extType;
    const char* keyAttr;  // "" for the automount classes
    void (*parser)(ADObject& entry);  // null: not parsed here
};

// The row of an object class (exact); null for others.
const NisMapRow* nisMapRow(const std::string& category);
// The row of a marker word (exact); null for others.
const NisMapRow* nisMapRowByMarker(const std::string& marker);

}  // namespace vexo
