// The scope markers' SID lists, for the auto-zone units.
#pragma once

#include <string>
#include <vector>

#include "adobject/adobject.h"

namespace vexo::autozone {

// The marker's "_searchSidList" values (sorted).
std::vector<std::string> sidList(ADObject& marker);
// The list has at least one SID.
bool hasSids(ADObject& marker);
// Binary search of the sorted list.
bool hasSid(ADObject& marker, const std::string& sid);
// "_searchSidListPopulated" is true: a SID missing from the list is outside.
bool isPopulated(ADObject& marker);
// Merges sids into the list, sorted by bytes and without duplicates.
void addSids(ADObject& marker, const std::vector<std::string>& sids);
// Empties the list; an emptied list is no longer complete.
void clearSids(ADObject& marker);
// Whatever the cache holds for the kind, current or not; the empty handle
// when nothing.
ADObject cachedMarker(int kind);

}  // namespace vexo::autozone
