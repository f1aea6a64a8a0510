// A user's group membership: the freshness of the cached list
// ("_groupSidList" with "_MembershipAcquired"), the removal of groups held
// only through SID history, the stamp of a fresh list, the Unix-name ordering
// of group objects (usergroupsoh.cpp); the groups from a Kerberos PAC
// (usergroups_pac.cpp); the computation of the list from the best source
// that answers (usergroups_fetch.cpp); the zone groups and the user's Unix
// group attributes (usergroups_zone.cpp). Channel
// "base.objecthelper.user.groups". expiredGroup is a member of
// UserObjectHelper (it uses the helper's refresh age).
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"

namespace vexo {

// The cached membership can be used as it is.
bool isMembershipUpdated(ADObject& user, const CacheOps& cacheOps);
// Removes from the list the SIDs that are in the user's "sIDHistory";
// values that are no SID stay. True when one was removed.
bool fixGroupList(ADObject& user, ADAttribute& sids);
bool fixGroupList(ADObject& user, ADObjectList& groups);
// "_groupSidList" sorted without duplicates, "_MembershipAcquired" now,
// "_updateMembershipNeeded" FALSE.
void markMembershipAcquired(ADObject& user);
// "_UnixName" texts compared as unsigned bytes (absent: empty).
bool unixNameLess(ADObject& a, ADObject& b);
bool unixNameEqual(ADObject& a, ADObject& b);

// The groups of a logging-in user may come from the log-in ticket's PAC.
bool usePacGroups(ADObject& user);
// Groups from the PAC of the user's own TGT (MS PAM switch on): 1 when
// taken, 2 when an earlier TGT PAC's membership is still valid, else 0.
int GetTGTPACGroups(ADObject& user, CacheOps& cacheOps);
// Groups from the PAC of an S4U2Self ticket for the user.
bool GetS4UGroups(ADObject& user, CacheOps& cacheOps);

// Computes "_groupSidList" of a user or computer from the best source that
// answers (TGT PAC, S4U PAC, tokenGroups, the group walk), unless the cached
// list is current or the directory cannot be reached; with 0x02 the result
// is written to the cache. Member refreshes are queued for the groups the
// account joined or left.
void fetchGroups(ADObject& user, CacheOps& cacheOps);
// With the flags 7 when store, else 5.
void fetchGroups(ADObject& user, bool store);
// A number here would be taken for store.
void fetchGroups(ADObject& user, int) = delete;
// The first value upper-cased is "TRUE"; def when the attribute is absent.
// SystemException "ADAttribute '%s' is empty" when it has no value.
bool getBoolAttr(ADObject& object, const std::string& name, bool def);

// The user's zone groups (required ones first, each part by Unix name),
// found through its SIDs at each zone level / by walking every zone group.
ADObjectList getUserGroupsByUser(ADObject& user);
ADObjectList getUserGroupsByZone(ADObject& user);
// Recomputes the user's primary group and Unix group lists and writes the
// user to the agent's cache; groupsOut (may be null) receives the primary
// group and every group with a gid. Failures are logged and swallowed.
void refreshUnixGroups(ADObject& user, ADObjectList groupsOut, bool forceNoZoneGroupsIteration);

}  // namespace vexo
