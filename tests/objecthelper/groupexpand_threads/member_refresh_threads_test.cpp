// A member refresh queued on a real "bg-SECOND" time queue and run by its
// worker thread while the caller goes on with the cached lists.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/netclock.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/member_refresh.h"
#include "runtime/thread.h"
#include "runtime/timequeue.h"
#include "tests/objecthelper/support/queue_worker.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"

namespace vexo::test {
namespace {

TEST(MemberRefreshThreads, WorkerRebuildsWhileTheCallerReadsTheCache)
{
    ExpandWorld world;
    const std::string group = "CN=vx-staff,OU=vexo,DC=vexo,DC=test";
    const std::string member = "CN=m1,OU=vexo,DC=vexo,DC=test";
    world.group(1, group, {world.user(11, member, "m1")});
    world.directory->listFor(ExpandWorld::dnFilter({member}, false), {member});
    const std::string old = std::to_string(static_cast<long long>(netNow()) - 7200);
    world.cacheCopy(group, {{"_Members", {"old"}},
                            {"_ExpandedADMembers", {"S-1-5-21-1-2-3-99"}},
                            {"_MembershipAcquired", {old}},
                            {"_UnixMembershipAcquired", {old}}});
    TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
    ASSERT_NE(queue, nullptr);
    Thread worker;
    worker.start("bg-SECOND", &timeQueueWorker, queue);
    ADObject stale = world.cached(group);
    RecordCapture capture("base.objecthelper.group");
    checkMembershipRefresh(stale, 0x207, 1, nullptr);
    EXPECT_EQ(RecordCapture::count("checkGroupMembership: returning group's members from cache " + group), 1U);
    EXPECT_EQ(entryValue(stale, "_Members"), "old");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool rebuilt = false;
    while (!rebuilt && std::chrono::steady_clock::now() < deadline) {
        ADObject cached = world.cached(group);
        rebuilt = cached && entryValue(cached, "_MembershipAcquired") != old;
        if (!rebuilt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    delRunQueue("bg-SECOND", &worker);
    EXPECT_TRUE(rebuilt);

    ADObject cached = world.cached(group);
    EXPECT_EQ(ExpandWorld::values(cached, "_ExpandedADMembers"), std::vector<std::string>{ExpandWorld::sidOf(11)});
}

}  // namespace
}  // namespace vexo::test
