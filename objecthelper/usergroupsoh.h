// Freshness of a user's cached group membership ("_groupSidList" with
// "_MembershipAcquired"), the removal of groups held only through SID
// history, the stamp of a fresh list, and the Unix-name ordering of group
// objects. Channel "base.objecthelper.user.groups". expiredGroup is a
// member of UserObjectHelper (it uses the helper's refresh age).
#pragma once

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

}  // namespace vexo
