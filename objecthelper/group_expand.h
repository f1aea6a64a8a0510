// A group's member lists built from the directory: the walk through nested,
// other-domain and foreign members and the batch fetches of member objects;
// a group read by DN; the computers among a group's members (the refresh
// of stale lists is member_refresh.h). Channel "base.objecthelper.group"
// (and its ".marker" and diagnostic companions).
//
// The done-list is made empty by the outermost caller and shared by the
// whole walk: every group expanded adds its DN, so a cycle of nested groups
// is expanded once.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

class ADCacheBinding;

namespace vexo {

using DoneGroups = std::vector<std::string>;

// Rebuilds the group's lists (bit 0x2: and writes them to the cache). False
// when nothing was rebuilt: disconnected, made up, overridden, still fresh,
// no member. A VEXOException of the walk is passed on after the caller's
// handle is pointed back to a copy taken before it.
bool fetchGroupUsers(ADObject& group, DoneGroups& doneGroups, const CacheOps& cacheOps);
// The walk itself, without the connected test and the restore.
bool _fetchGrpUsers(ADObject& group, DoneGroups& doneGroups, const CacheOps& cacheOps);
// The objects named by member values (or, bySid, SID texts) in one search;
// groupsOnly: groups only. Empty keys: an empty list, no search.
ADObjectList fetchGroupMembers(ADCacheBinding* binding, const std::vector<std::string>& keys,
                               const CacheOps& cacheOps, bool groupsOnly, bool bySid);
// The zone extension objects of same-domain member values at every zone
// level: DNs whose extension was found apart go to extDNs, members the
// schema answered already extended to extObjects (both sorted, unique).
void searchMembersExtObj(ADCacheBinding* binding, const std::vector<std::string>& memberValues,
                         std::vector<std::string>& extDNs, ADObjectList& extObjects, const CacheOps& cacheOps);
// Adds each member object to the group's lists (nested groups expanded or
// merged, foreign principals resolved); unsorted. True when a nested group
// was skipped because the walk met it before.
bool addMembersToGroup(ADObject& group, const ADObjectList& members, DoneGroups& doneGroups,
                       ADAttribute& membersAttr, const CacheOps& cacheOps);

// The group of a DN (or of the SID a foreign principal's DN names) with
// usable member lists; an empty handle for a non-group or a failure, the
// lookup's answer (possibly a negative entry) when not found.
ADObject fetchGroupMembersDN(const std::string& dn);
// The group's computer members, direct and nested, as lower-case host
// names in "_Computers". visitedGroups is shared by the recursion.
void fetchGroupComputers(ADObject& group, std::list<std::string>& visitedGroups, const CacheOps& cacheOps);

}  // namespace vexo
