// The background refresh of a group's member lists, asked for when a user
// joined or left the group. The task is queued on the time queue
// "bg-SECOND"; the refresh itself comes with the group member expansion
// (until then the task only logs). Channel "base.objecthelper.group".
#pragma once

#include <string>

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "runtime/runqueue.h"
#include "wire/guid.h"

namespace vexo {

class RefreshMembers : public QueueAble {
public:
    RefreshMembers(std::string dn, const Guid& guid, CacheOps cacheOps);

    bool isDeDupable() override;
    // "MemberRefresh: " + DN + " ops:0x" + the flags in hexadecimal.
    std::string getID() override;
    void run() override;

    const std::string dn;
    const Guid guid;
    const CacheOps cacheOps;
};

// Posts a RefreshMembers task for the group; false when there is no
// "bg-SECOND" queue. SystemException "Null adobject" for the null handle.
bool scheduleMemberRefresh(ADObject group, CacheOps cacheOps);

}  // namespace vexo
