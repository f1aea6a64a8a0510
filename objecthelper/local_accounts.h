// The zone-defined local accounts' bookkeeping in the agent's cache: the
// search markers of the "LocalUser" and "LocalGroup" lists and the last
// update times the zones' local-account containers carry.
#pragma once

#include <cstdint>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"  // DSObjectType

namespace vexo {

class ObjectHelper;

// The list's marker from the agent's cache; the empty handle when there is
// none (or no agent).
ADObject fetchSearchMarker(DSObjectType type);
// Rewrites the list's marker: acquired now, the profiles' GUIDs in order,
// "_LocalAcctIncompleteResultList" "TRUE" when incomplete.
void updateSearchMarker(ObjectHelper& helper, const std::vector<ADObject>& profiles, DSObjectType type,
                        bool incomplete);
// "objectCategory", "objectClass", "uSNChanged", "description"; kept for the
// process.
const char* const* getLocalAccountContainerAttrs();
// The "lastupdatetime" parameter of the container's "description" (comma-
// separated "key:value" items) into lastUpdate, in directory time; 0 when
// absent.
void ParseContainerParam(ADObject& container, int64_t& lastUpdate);
// 15 (read the level again) when the marker time is 0, force is set, the
// container time is 0 or later than the marker; 19 (the cached profiles)
// otherwise.
CacheOps DecideCacheOps(int64_t containerTime, int64_t markerTime, bool force);
// A directory time (100 ns since 1601) in seconds since the epoch; 0 stays
// 0.
int64_t directoryTimeToUnix(int64_t directoryTime);

}  // namespace vexo
