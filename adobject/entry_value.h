// Reading one value of a shared directory entry without changing it.
#pragma once

#include "adobject/adobject.h"

#include <string>

namespace vexo {

// The first value of the attribute, or "" when the entry is null or the
// attribute is absent or empty. Unlike the object's index operator this
// never adds an empty attribute to an entry other threads may be reading.
inline std::string entryValue(ADObject entry, const char* name)
{
    if (!entry || !entry.attributeExists(name, true))
        return std::string();
    return entry[name].m_values.front();
}

}  // namespace vexo
