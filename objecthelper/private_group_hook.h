// The group lookup by gid (GroupObjectHelper::findGroupByGID) as the cache
// population of the zone schemas reaches it: the group helper's unit sets it
// when it is linked, so a program that links the schemas without the group
// helper's index files does not load them. Null: no group helper.
#pragma once

#include <cstdint>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

using GroupByGidLookup = ADObject (*)(uint32_t gid, bool privateGroups, const CacheOps& cacheOps);

void setGroupByGidLookup(GroupByGidLookup lookup) noexcept;
GroupByGidLookup groupByGidLookup() noexcept;

}  // namespace vexo
