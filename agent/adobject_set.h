// A set of object handles ordered by the 16 bytes of their GUIDs: a second
// object of a GUID already held is not added.
#pragma once

#include "adobject/adobject.h"

#include <memory>
#include <set>

namespace vexo {

struct GuidByteOrder {
    bool operator()(const ADObject& a, const ADObject& b) const;
};

using ADObjectSetImpl = std::set<ADObject, GuidByteOrder>;
using ADObjectSet = std::shared_ptr<ADObjectSetImpl>;

}  // namespace vexo
