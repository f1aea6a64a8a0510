// Stale member lists rebuilt in the background: a RefreshMembers task on
// the time queue "bg-SECOND" (which the process running background work
// makes; without it the refresh runs at once), the guarded synchronous
// rebuild, and the Unix lists recomputed from the known directory members
// when only their zone visibility may have changed. Channel
// "base.objecthelper.group".
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/runqueue.h"
#include "wire/guid.h"

namespace vexo {

class Mutex;

class RefreshMembers : public RandomDelayQueueAble {
public:
    RefreshMembers(std::string dn, const Guid& guid, CacheOps cacheOps);

    // Equal requests (same group, same operations) are merged while one
    // waits: the waiting task stays.
    bool isDeDupable() override;
    bool keepQueuedItem(int64_t newDue) override;
    // "MemberRefresh: " + DN + " ops:0x" + the flags in hexadecimal.
    std::string getID() override;
    // Rebuilds the cached group's lists while they are still stale; the
    // worker handles what escapes.
    void run() override;

    const std::string groupDN;
    const Guid groupGuid;
    const std::string taskId;
    const CacheOps cacheOps;
};

// Posts a RefreshMembers task for the group; false when there is no
// "bg-SECOND" queue, the queue is shutting down, or the task cannot be made
// (an empty handle, a group without "_dn": its ERROR line). A duplicate the
// queue drops counts as posted.
bool scheduleMemberRefresh(ADObject group, CacheOps cacheOps);
// The lists rebuilt now on the caller's thread, unless the zone schema
// computes the group's members itself. False when nothing was rebuilt,
// also on failure (the old lists stay).
bool refreshGroupUsers(ADObject& group, const CacheOps& cacheOps);
// Applies _chkMemberRefresh's verdict for the list ad: 1 refresh now
// (holding refreshMutex, when given, only for that), 2 queue (now when it
// cannot be queued), 0 nothing.
void checkMembershipRefresh(ADObject& group, const CacheOps& cacheOps, int ad, Mutex* refreshMutex);
// The Unix lists rebuilt from "_ExpandedADMembers" and the cached members'
// zone access, without a new expansion; exactly those three names are
// written to the cached copy (the users are not).
void updateGroupUsersVisibility(ADObject& group, const CacheOps& cacheOps);

}  // namespace vexo
