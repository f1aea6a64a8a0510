// The refresh of stale member lists: queued on "bg-SECOND" (a queue whose
// tasks the test reads, no worker) or done at once, the task's run over
// the cached group, the schema's own refresh, and the Unix lists rebuilt
// from the directory members without a new expansion.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "net/netclock.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/member_refresh.h"
#include "runtime/mutex.h"
#include "runtime/thread_count.h"
#include "tests/objecthelper/doubles/member_ext_schema.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"

namespace vexo::test {
namespace {

const std::string STAFF = "CN=vx-staff,OU=vexo,DC=vexo,DC=test";
const std::string MEMBER = "CN=m1,OU=vexo,DC=vexo,DC=test";

std::string hoursAgo(int hours) { return std::to_string(static_cast<long long>(netNow()) - hours * 3600LL); }

class MemberRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string member = world.user(11, MEMBER, "m1", {{"uidNumber", {"1"}}});
        world.group(1, STAFF, {member});
        world.directory->listFor(ExpandWorld::dnFilter({MEMBER}, false), {MEMBER});
    }
    // The group as the cache holds it, its Unix list expired.
    ADObject staleGroup(const std::vector<std::pair<std::string, ADValues>>& extra = {})
    {
        std::vector<std::pair<std::string, ADValues>> attrs = {{"_Members", {"old"}},
                                                               {"_MembersDN", {"cn=old"}},
                                                               {"_ExpandedADMembers", {ExpandWorld::sidOf(11)}},
                                                               {"_UnixMembershipAcquired", {hoursAgo(2)}},
                                                               {"_MembershipAcquired", {hoursAgo(2)}}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        world.cacheCopy(STAFF, attrs);
        ADObject group = world.cached(STAFF);
        group.deserialize();
        return group;
    }
    std::size_t records(const std::string& text) { return RecordCapture::count(text); }

    ExpandWorld world;
    RecordCapture capture{"base.objecthelper.group"};
    RecordCapture marker{"base.objecthelper.group.marker"};
};

TEST_F(MemberRefresh, WithoutTheQueueTheRefreshRunsAtOnce)
{
    ADObject group = staleGroup();
    EXPECT_FALSE(scheduleMemberRefresh(group, 0x7));
    checkMembershipRefresh(group, 0x207, 1, nullptr);
    EXPECT_EQ(records("ChkMemberRefresh " + STAFF + ": expired (AD)"), 1U);
    EXPECT_EQ(records("FetchGroupUsers Begin: " + STAFF + " (cacheOps=207)"), 1U);
    EXPECT_EQ(records("checkGroupMembership: returning group's members from cache"), 0U);
}

TEST_F(MemberRefresh, QueuedRequestsAreMergedByGroupAndOperations)
{
    QueueProbe queue;
    ADObject group = staleGroup();
    EXPECT_TRUE(scheduleMemberRefresh(group, 0x7));
    EXPECT_TRUE(scheduleMemberRefresh(group, 0x7));  // dropped as a duplicate, still handed over
    EXPECT_EQ(queue.ids(), std::vector<std::string>{"MemberRefresh: " + STAFF + " ops:0x7"});
    EXPECT_TRUE(scheduleMemberRefresh(group, 0x207));
    EXPECT_EQ(queue.ids(), (std::vector<std::string>{"MemberRefresh: " + STAFF + " ops:0x7",
                                                     "MemberRefresh: " + STAFF + " ops:0x207"}));
    // An expired list answers from the cache and leaves the rebuild queued.
    checkMembershipRefresh(group, 0x7, 0, nullptr);
    EXPECT_EQ(records("checkGroupMembership: returning group's members from cache " + STAFF), 1U);
    EXPECT_EQ(records("FetchGroupUsers Begin"), 0U);
    EXPECT_EQ(queue.ids().size(), 2U);
    EXPECT_EQ(entryValue(group, "_Members"), "old");
}

TEST_F(MemberRefresh, TasksThatCannotBeMadeAreFailures)
{
    QueueProbe queue;
    EXPECT_FALSE(scheduleMemberRefresh(ADObject(static_cast<ADObjectImpl*>(nullptr)), 0x7));
    EXPECT_EQ(records("scheduleMemberRefresh: Null adobject"), 1U);
    ADObject noDN;
    noDN["_objectCategory"] = "Group";
    EXPECT_FALSE(scheduleMemberRefresh(noDN, 0x7));
    EXPECT_EQ(records("scheduleMemberRefresh: ADAttribute '_dn' is empty"), 1U);
    EXPECT_TRUE(queue.ids().empty());
    // A queue that is shutting down: false, silently.
    queue.shutdown(nullptr);
    RecordCapture::take();
    EXPECT_FALSE(scheduleMemberRefresh(staleGroup(), 0x7));
    EXPECT_EQ(records("scheduleMemberRefresh"), 0U);
}

TEST_F(MemberRefresh, TheMutexIsHeldOnlyForAnImmediateRefresh)
{
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    ScopedSchemaLevel level(schema);
    // Locks are real only in threaded mode.
    struct ThreadedMode {
        ThreadedMode() { setThreadCount(true); }
        ~ThreadedMode() { setThreadCount(false); }
    } threaded;
    Mutex refreshMutex;
    std::vector<bool> heldDuringRefresh;
    schema->onRefreshAsked = [&] { heldDuringRefresh.push_back(pthread_equal(refreshMutex.owner(), pthread_self()) != 0); };
    // Verdict 1 (never built) and 2 without a queue: refreshed under the mutex.
    ADObject never = world.groupObject(STAFF);
    checkMembershipRefresh(never, 0x7, 0, &refreshMutex);
    ADObject stale = staleGroup();
    checkMembershipRefresh(stale, 0x7, 0, &refreshMutex);
    EXPECT_EQ(heldDuringRefresh, (std::vector<bool>{true, true}));
    EXPECT_EQ(refreshMutex.owner(), pthread_t{});
    // Queued: no refresh here; up to date: nothing at all.
    QueueProbe queue;
    ADObject queued = staleGroup();
    checkMembershipRefresh(queued, 0x7, 0, &refreshMutex);
    ADObject fresh = staleGroup({{"_UnixMembershipAcquired", {std::to_string(static_cast<long long>(netNow()))}}});
    checkMembershipRefresh(fresh, 0x7, 0, &refreshMutex);
    EXPECT_EQ(heldDuringRefresh.size(), 2U);
    EXPECT_EQ(queue.ids().size(), 1U);
}

TEST_F(MemberRefresh, ZoneSchemaThatComputesMembersItself)
{
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    schema->allowRefresh = true;
    ScopedSchemaLevel level(schema);
    ADObject group = staleGroup();
    EXPECT_FALSE(refreshGroupUsers(group, 0x7));
    EXPECT_EQ(schema->refreshAsked, std::vector<std::string>{STAFF});
    EXPECT_EQ(records("FetchGroupUsers Begin"), 0U);
    EXPECT_EQ(entryValue(group, "_Members"), "old");
}

TEST_F(MemberRefresh, FailedRebuildKeepsTheOldLists)
{
    // The member read fails as an unreachable server does (also when the
    // binding tries again).
    for (int i = 0; i < 8; ++i)
        world.directory->fail("getAttributeValues", Failure::ldap(-1));
    ADObject group = staleGroup();
    EXPECT_FALSE(refreshGroupUsers(group, 0x7));
    EXPECT_EQ(records("refreshGroupUsers " + STAFF + ": failed. Try again later"), 1U);
    EXPECT_EQ(entryValue(group, "_Members"), "old");
}

class MemberRefreshRun : public MemberRefresh {
protected:
    void runTask(CacheOps ops = 0x7)
    {
        RefreshMembers task(STAFF, world.directory->entryOf(STAFF, kBindServer).getGuid(), ops);
        RecordCapture::take();
        task.run();
        taken = RecordCapture::take();
        ASSERT_FALSE(taken.empty());
        EXPECT_NE(taken.front().find("Background group members refresh start"), std::string::npos);
        EXPECT_NE(taken.back().find("Background group members refresh finished"), std::string::npos);
    }
    std::vector<std::string> taken;
};

TEST_F(MemberRefreshRun, TaskIdentity)
{
    RefreshMembers task(STAFF, Guid(hex32(1)), 0x207);
    EXPECT_EQ(task.getID(), "MemberRefresh: " + STAFF + " ops:0x207");
    EXPECT_EQ(task.taskId, task.getID());
    EXPECT_TRUE(task.isDeDupable());
    EXPECT_TRUE(task.keepQueuedItem(0));
    EXPECT_TRUE(task.keepQueuedItem(netNow() + 1000));
    EXPECT_FALSE(task.isPeriodic());
}

TEST_F(MemberRefreshRun, GroupGoneOrNegative)
{
    runTask();
    EXPECT_EQ(taken.size(), 3U);
    EXPECT_NE(taken[1].find("Can't find GUID " + hex32(1) + " in cache. Skipping member update."), std::string::npos);
    staleGroup({{"_negativeResponse", {"TRUE"}}});
    runTask();
    EXPECT_EQ(taken.size(), 3U);
    EXPECT_NE(taken[1].find("Can't find GUID"), std::string::npos);
}

TEST_F(MemberRefreshRun, DistributionGroupsAreSkipped)
{
    for (const char* type : {"2", ""}) {
        SCOPED_TRACE(type);
        world.cache.flush(world.directory->entryOf(STAFF, kBindServer).getGuid());
        ADObject group = staleGroup();
        if (*type == '\0')
            group.removeAttribute("groupType");
        else
            group["groupType"] = type;
        world.cache.store(group);
        runTask();
        EXPECT_EQ(taken.size(), 3U);
        EXPECT_NE(taken[1].find("Group '" + STAFF + "' was skipped because this is a distribution group"),
                  std::string::npos);
    }
}

TEST_F(MemberRefreshRun, ListsRefreshedMeanwhile)
{
    staleGroup({{"_UnixMembershipAcquired", {std::to_string(static_cast<long long>(netNow()))}}});
    runTask();
    EXPECT_EQ(taken.size(), 3U);
    EXPECT_NE(taken[1].find("BG member refresh for " + STAFF + " skipped: no longer expired"), std::string::npos);
}

TEST_F(MemberRefreshRun, StaleListsAreRebuilt)
{
    staleGroup();
    runTask(0x207);
    EXPECT_EQ(countContaining(taken, "refreshGroupUsers: rebuilt 1"), 1);
    ADObject cached = world.cached(STAFF);
    EXPECT_EQ(ExpandWorld::values(cached, "_ExpandedADMembers"), std::vector<std::string>{ExpandWorld::sidOf(11)});
    EXPECT_GT(std::stoll(entryValue(cached, "_MembershipAcquired")), std::stoll(hoursAgo(1)));
}

// Nothing rebuilt (no nested group changed): the Unix lists follow the
// members' visibility, unless switched off or for a made-up group. Without
// an index of SIDs here every member is "not in cache".
TEST_F(MemberRefreshRun, NothingRebuiltRechecksVisibility)
{
    world.directory->listFor("(&(distinguishedName=" + STAFF + ")(uSNChanged=100))", {STAFF});
    struct Row {
        const char* check;
        bool fake;
        bool recomputed;
    };
    for (const Row& row : {Row{"true", false, true}, Row{"false", false, false}, Row{"true", true, false}}) {
        SCOPED_TRACE(std::string(row.check) + (row.fake ? " fake" : ""));
        ScopedKey check("agentrix.cache.group.membership.visible.check", row.check);
        std::vector<std::pair<std::string, ADValues>> extra = {{"_SubGroups", {}}};
        if (row.fake)
            extra.emplace_back("_FakeObject", ADValues{"TRUE"});
        world.cache.flush(world.directory->entryOf(STAFF, kBindServer).getGuid());
        staleGroup(extra);
        runTask();
        EXPECT_EQ(countContaining(taken, "refreshGroupUsers: rebuilt 0"), 1);
        EXPECT_EQ(countContaining(taken, "update visible: sid notin cache " + ExpandWorld::sidOf(11)),
                  row.recomputed ? 1 : 0);
        ADObject cached = world.cached(STAFF);
        EXPECT_EQ(ExpandWorld::values(cached, "_Members"),
                  row.recomputed ? std::vector<std::string>{} : std::vector<std::string>{"old"});
    }
}

TEST_F(MemberRefresh, VisibilityUpdateSkipsUnparsableValues)
{
    ADObject group = staleGroup({{"_ExpandedADMembers", {"not-a-sid", ExpandWorld::sidOf(11)}}});
    updateGroupUsersVisibility(group, 0x7);
    EXPECT_EQ(records("update visible:  bad ext DN not-a-sid"), 1U);
    EXPECT_EQ(records("update visible: sid notin cache " + ExpandWorld::sidOf(11)), 1U);
    EXPECT_TRUE(ExpandWorld::values(group, "_Members").empty());
    ADObject cached = world.cached(STAFF);
    EXPECT_TRUE(ExpandWorld::values(cached, "_Members").empty());
    EXPECT_EQ(ExpandWorld::values(cached, "_ExpandedADMembers").size(), 2U);
}

}  // namespace
}  // namespace vexo::test
