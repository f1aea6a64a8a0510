// The scope markers' SID lists, for the auto-zone units.
#pragma once

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "wire/sid.h"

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
// What the kind's current marker says of a SID. The marker is decoded once
// and kept in memory; it is read and decoded again only when the cached
// record changed since (its stamp), and judged again when the
// configuration changed, so the answer is never staler than the cache.
enum class MarkerAnswer {
    None,     // no current marker (none cached, built from other list
              // values, aged) or an empty one
    Listed,   // the SID is in it
    Outside,  // not in it, and the marker is complete
    Unknown,  // not in it, and the marker is not complete
};
MarkerAnswer markerAnswer(int kind, const SID& sid);
// Whatever the cache holds for the kind, current or not; the empty handle
// when nothing.
ADObject cachedMarker(int kind);

}  // namespace vexo::autozone
