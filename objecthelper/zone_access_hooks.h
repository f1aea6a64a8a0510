// What a user's zone access needs beyond the hierarchy: the membership
// fetch, the MFA lists of zones without a hierarchy and the queueing of the
// background refresh. Set with the directory-object helper
// (schema_hooks_install.cpp), so that a program that caches no objects
// links none of them; without them nothing is fetched or queued and no MFA
// bit is set.
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

struct ZoneAccessHooks {
    void (*fetchGroups)(ADObject& user, CacheOps& cacheOps) = nullptr;
    bool (*mfaRequired)(ADObject& user, CacheOps& cacheOps) = nullptr;
    bool (*mfaRescue)(ADObject& user) = nullptr;
    bool (*scheduleRefresh)(ADObject& user) = nullptr;
};

ZoneAccessHooks zoneAccessHooks() noexcept;
void setZoneAccessHooks(const ZoneAccessHooks& hooks) noexcept;

}  // namespace vexo
