// The member walk over a scripted directory behind real caching bindings
// and an object cache in a scratch file: the outcomes of one walk (with
// their records and cache writes), nested groups and cycles, a failing
// nested walk, the classification of member values and the batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/netclock.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/doubles/member_ext_schema.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"

namespace vexo::test {
namespace {

class NoIndexFilesForWalks : public ::testing::Environment {
public:
    void SetUp() override { NoCacheMode::set(); }
};
const auto* const walkEnvironment = ::testing::AddGlobalTestEnvironment(new NoIndexFilesForWalks);

const std::string G_DN = "CN=G,OU=vexo,DC=vexo,DC=test";
const std::string N_DN = "CN=N,OU=vexo,DC=vexo,DC=test";
const std::string U1_DN = "CN=u1,OU=vexo,DC=vexo,DC=test";
const std::string U2_DN = "CN=u2,OU=vexo,DC=vexo,DC=test";
const std::string U3_DN = "CN=u3,OU=vexo,DC=vexo,DC=test";

std::vector<std::string> sortedCopy(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

class GroupExpand : public ::testing::Test {
protected:
    void SetUp() override { capture = std::make_unique<RecordCapture>("base.objecthelper.group", Logger::DEBUG); }
    void TearDown() override { capture.reset(); }

    // G holds u1 (Unix name, uidNumber), u2 (no Unix name) and N, which
    // holds u3 (Unix name, uidNumber).
    void nestedWorld()
    {
        u1 = world.user(11, U1_DN, "u1", {{"uidNumber", {"2001"}}});
        u2 = world.user(12, U2_DN, "");
        u3 = world.user(13, U3_DN, "u3", {{"uidNumber", {"2003"}}});
        n = world.group(2, N_DN, {u3});
        g = world.group(1, G_DN, {u1, u2, n});
    }
    std::size_t records(const std::string& text) { return RecordCapture::count(text); }
    static std::size_t markerRecords(const std::vector<std::string>& taken, const std::string& text)
    {
        return static_cast<std::size_t>(std::count_if(taken.begin(), taken.end(), [&text](const std::string& r) {
            return r.find(text) != std::string::npos;
        }));
    }

    ExpandWorld world;
    std::unique_ptr<RecordCapture> capture;
    std::string u1, u2, u3, n, g;
};

// --- Outcomes of one walk.

TEST_F(GroupExpand, FakeGroupTouchesNothing)
{
    nestedWorld();
    ADObject group = world.groupObject(G_DN);
    group["_FakeObject"] = "TRUE";
    DoneGroups done;
    EXPECT_FALSE(fetchGroupUsers(group, done, 0x7));
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());
    EXPECT_EQ(records("Fetching members of"), 0U);
    EXPECT_TRUE(world.directory->calls().empty());
}

TEST_F(GroupExpand, DisconnectedOnlyBeginsAndSkips)
{
    RecordCapture marker("base.objecthelper.group.marker");
    nestedWorld();
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        world.agent.started = started;
        world.binding->healthy = !started;  // one of the two is missing
        ADObject group = world.groupObject(G_DN);
        DoneGroups done;
        RecordCapture::take();
        EXPECT_FALSE(fetchGroupUsers(group, done, 0x7));
        const std::vector<std::string> taken = RecordCapture::take();
        EXPECT_EQ(markerRecords(taken, "FetchGroupUsers Begin: " + G_DN + " (cacheOps=7)"), 1U);
        EXPECT_EQ(markerRecords(taken, "FetchGroupUsers Skip (disconnected): " + G_DN), 1U);
        EXPECT_EQ(markerRecords(taken, "FetchGroupUsers End"), 0U);
        EXPECT_EQ(markerRecords(taken, "Fetching members of"), 0U);
        EXPECT_TRUE(done.empty());
    }
    EXPECT_TRUE(world.directory->calls().empty());
}

TEST_F(GroupExpand, OverriddenMembershipIsWrittenNotRead)
{
    nestedWorld();
    world.cacheCopy(G_DN);
    ADObject group = world.groupObject(G_DN);
    group["_MembershipOver"] = "true";
    group["_Members"] = "local";
    DoneGroups done;
    EXPECT_FALSE(fetchGroupUsers(group, done, 0x7));
    EXPECT_EQ(done, DoneGroups{G_DN});
    EXPECT_EQ(records("updateGroupMembersAttr " + G_DN), 1U);
    EXPECT_EQ(records("UnixUpdated=yes"), 1U);
    EXPECT_TRUE(world.directory->calls("getAttributeValues").empty());
    ADObject cached = world.cached(G_DN);
    EXPECT_EQ(ExpandWorld::values(cached, "_Members"), std::vector<std::string>{"local"});
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());
}

TEST_F(GroupExpand, FreshListsOnlyMoveTheirTimes)
{
    nestedWorld();
    world.cacheCopy(G_DN, {{"_MembershipAcquired", {"5"}}, {"_UnixMembershipAcquired", {"5"}}});
    // No nested group and an unchanged group: the directory answers the
    // group's own change-number term.
    world.directory->listFor("(&(distinguishedName=" + G_DN + ")(uSNChanged=100))", {G_DN});
    ADObject group = world.groupObject(G_DN);
    group["_SubGroups"] = ADValues{};
    group["_Members"] = "kept";
    group["_MembershipAcquired"] = "5";
    group["_UnixMembershipAcquired"] = "5";
    const long long before = netNow();
    DoneGroups done;
    EXPECT_FALSE(fetchGroupUsers(group, done, 0x7));
    const long long ad = std::stoll(entryValue(group, "_MembershipAcquired"));
    EXPECT_GE(ad, before);
    EXPECT_EQ(entryValue(group, "_UnixMembershipAcquired"), std::to_string(ad));
    EXPECT_EQ(records("_fetchGrpUsers " + G_DN + " no sub group changes, update acquisition timestamps: AD Acquired=" +
                      std::to_string(ad) + " UNIX Acquired:" + std::to_string(ad)),
              1U);
    EXPECT_TRUE(world.directory->calls("getAttributeValues").empty());
    ADObject cached = world.cached(G_DN);
    EXPECT_EQ(entryValue(cached, "_MembershipAcquired"), std::to_string(ad));
    EXPECT_EQ(entryValue(cached, "_UnixMembershipAcquired"), std::to_string(ad));
    EXPECT_EQ(ExpandWorld::values(group, "_Members"), std::vector<std::string>{"kept"});

    // Without the write bit nothing moves.
    ADObject again = world.groupObject(G_DN);
    again["_SubGroups"] = ADValues{};
    again["_Members"] = "kept";
    again["_MembershipAcquired"] = "5";
    EXPECT_FALSE(fetchGroupUsers(again, done, 0x5));
    EXPECT_EQ(entryValue(again, "_MembershipAcquired"), "5");
}

TEST_F(GroupExpand, NoMemberValueEmptiesTheLists)
{
    world.group(1, G_DN, {});
    world.cacheCopy(G_DN);
    ADObject group = world.groupObject(G_DN);
    group["_Members"] = "old";
    group["_ExpandedADMembers"] = "S-1-5-21-1-2-3-99";
    DoneGroups done;
    EXPECT_FALSE(fetchGroupUsers(group, done, 0x7));
    EXPECT_EQ(records("_fetchGrpUsers (" + G_DN + ") attr:_Members has no members"), 1U);
    EXPECT_TRUE(ExpandWorld::values(group, "_Members").empty());
    EXPECT_TRUE(ExpandWorld::values(group, "_ExpandedADMembers").empty());
    EXPECT_TRUE(group["_Members"].m_dirty);
    EXPECT_EQ(records("UnixUpdated=yes"), 1U);
    ADObject cached = world.cached(G_DN);
    EXPECT_TRUE(cached.attributeExists("_Members", false));
    EXPECT_TRUE(ExpandWorld::values(cached, "_Members").empty());
}

TEST_F(GroupExpand, DomainLocalGroupOfAnotherDomain)
{
    world.addDomain("OTHER.TEST");
    const std::string other = "CN=L,DC=other,DC=test";
    const std::string member = world.user(21, "CN=x,DC=other,DC=test", "");
    struct Row {
        const char* type;
        bool rebuilt;
    };
    // 0x80000004 (security, domain local) has no members here; 0x4 has.
    for (const Row& row : {Row{"2147483652", false}, Row{"4", true}}) {
        SCOPED_TRACE(row.type);
        world.group(3, other, {member}, {{"groupType", {row.type}}});
        world.directory->listFor(ExpandWorld::dnFilter({"CN=x,DC=other,DC=test"}, false), {"CN=x,DC=other,DC=test"});
        ADObject group = world.groupObject(other);
        RecordCapture::take();
        DoneGroups done;
        EXPECT_EQ(fetchGroupUsers(group, done, 0x205), row.rebuilt);
        EXPECT_EQ(records(other + ": is a domain local group from another domain, therefore no users"),
                  row.rebuilt ? 0U : 1U);
        EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers").size(), row.rebuilt ? 1U : 0U);
    }
}

TEST_F(GroupExpand, CompleteWalkWithUnixMembers)
{
    nestedWorld();
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    ScopedSchemaLevel level(schema);
    world.directory->listFor(ExpandWorld::dnFilter({U1_DN, U2_DN, N_DN}, true), {N_DN});
    world.cacheCopy(G_DN);
    ADObject group = world.groupObject(G_DN);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x7));
    EXPECT_EQ(done, (DoneGroups{G_DN, N_DN}));
    EXPECT_EQ(ExpandWorld::values(group, "_Members"), (std::vector<std::string>{"u1", "u3"}));
    EXPECT_EQ(ExpandWorld::values(group, "_MembersDN"),
              (std::vector<std::string>{toLower(U1_DN), toLower(U3_DN)}));
    // u2 has no zone extension: as a user it is not fetched at all.
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"),
              sortedCopy({ExpandWorld::sidOf(11), ExpandWorld::sidOf(13)}));
    EXPECT_EQ(ExpandWorld::values(group, "_SubGroups"), std::vector<std::string>{N_DN});
    EXPECT_FALSE(group.attributeExists("_SubGroupsIncompletelyExpanded", false));
    EXPECT_EQ(records("group " + G_DN + " is expanded completely"), 1U);
    EXPECT_EQ(records("group " + G_DN + " adding subgroup " + N_DN), 1U);
    EXPECT_EQ(records("No Unix information"), 0U);
    ADObject cached = world.cached(G_DN);
    EXPECT_EQ(ExpandWorld::values(cached, "_Members"), (std::vector<std::string>{"u1", "u3"}));
    EXPECT_GT(std::stoll(entryValue(cached, "_UnixMembershipAcquired")), 0);
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());
}

TEST_F(GroupExpand, DirectoryMembersOnlyKeepsTheUnixList)
{
    nestedWorld();
    world.directory->listFor(ExpandWorld::dnFilter({U1_DN, U2_DN, N_DN}, false), {U1_DN, U2_DN, N_DN});
    world.directory->listFor(ExpandWorld::dnFilter({U3_DN}, false), {U3_DN});
    world.cacheCopy(G_DN, {{"_Members", {"before"}}});
    ADObject group = world.groupObject(G_DN);
    group["_Members"] = "before";
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
    EXPECT_EQ(records("Just search AD member no extension needed, so skip searching for extension objects here... "),
              2U);
    EXPECT_EQ(ExpandWorld::values(group, "_Members"), std::vector<std::string>{"before"});
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"),
              sortedCopy({ExpandWorld::sidOf(11), ExpandWorld::sidOf(12), ExpandWorld::sidOf(13)}));
    EXPECT_EQ(records("UnixUpdated=no"), 2U);
    ADObject cached = world.cached(G_DN);
    EXPECT_EQ(ExpandWorld::values(cached, "_Members"), std::vector<std::string>{"before"});
    EXPECT_EQ(ExpandWorld::values(cached, "_ExpandedADMembers").size(), 3U);
}

TEST_F(GroupExpand, CycleLeavesTheInnerGroupPartial)
{
    const std::string a = "CN=A,OU=vexo,DC=vexo,DC=test";
    const std::string b = "CN=B,OU=vexo,DC=vexo,DC=test";
    const std::string uaDN = "CN=ua,OU=vexo,DC=vexo,DC=test";
    const std::string ubDN = "CN=ub,OU=vexo,DC=vexo,DC=test";
    const std::string ua = world.user(31, uaDN, "ua", {{"uidNumber", {"3001"}}});
    const std::string ub = world.user(32, ubDN, "ub", {{"uidNumber", {"3002"}}});
    const std::string aValue = ExpandWorld::value(4, a);
    // B holds A; A holds B, a user and itself.
    const std::string bValue = world.group(5, b, {aValue, ub});
    world.group(4, a, {bValue, ua, aValue});
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    ScopedSchemaLevel level(schema);
    world.directory->listFor(ExpandWorld::dnFilter({b, uaDN}, true), {b});
    world.cacheCopy(a);
    ADObject group = world.groupObject(a);
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x7));
    EXPECT_EQ(done, (DoneGroups{a, b}));
    EXPECT_EQ(records("group " + b + " skipping donegroup " + a + " "), 1U);
    EXPECT_EQ(records("group " + b + " is expanded incompletely, write partial object to cache"), 1U);
    EXPECT_EQ(records("group " + a + " is incompletely expanded as one of its direct sub group is incompletely "
                      "expanded"),
              1U);
    EXPECT_EQ(records("anyway group " + a + " will be treated as expanded completely"), 1U);
    EXPECT_EQ(records("group " + a + " is expanded completely"), 1U);
    EXPECT_FALSE(group.attributeExists("_SubGroupsIncompletelyExpanded", false));
    EXPECT_EQ(ExpandWorld::values(group, "_Members"), (std::vector<std::string>{"ua", "ub"}));
    EXPECT_EQ(ExpandWorld::values(group, "_SubGroups"), std::vector<std::string>{b});
    EXPECT_EQ(ExpandWorld::values(group, "_ExpandedADMembers"),
              sortedCopy({ExpandWorld::sidOf(31), ExpandWorld::sidOf(32)}));
    // B's copy in the cache has its directory list, not its Unix lists.
    ADObject cachedB = world.cached(b);
    ASSERT_TRUE(cachedB);
    EXPECT_FALSE(cachedB.attributeExists("_Members", false));
    EXPECT_EQ(ExpandWorld::values(cachedB, "_ExpandedADMembers"), std::vector<std::string>{ExpandWorld::sidOf(32)});
    EXPECT_FALSE(cachedB.attributeExists("_UnixMembershipAcquired", true));
    ADObject cachedA = world.cached(a);
    EXPECT_EQ(ExpandWorld::values(cachedA, "_Members"), (std::vector<std::string>{"ua", "ub"}));
}

}  // namespace
}  // namespace vexo::test
