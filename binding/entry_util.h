// Attribute helpers shared by the units that write directory entries.
#pragma once

#include "adobject/adobject.h"

#include <string>

namespace vexo::bind {

// Attribute names starting with '_' are internal to the object.
inline bool isInternal(const std::string& name)
{
    return !name.empty() && name[0] == '_';
}

// Clears the dirty mark of every attribute of the entry.
inline void clearDirty(ADObject& entry)
{
    for (auto& [name, attribute] : entry.get()->m_attributes)
        attribute.m_dirty = false;
}

}  // namespace vexo::bind
