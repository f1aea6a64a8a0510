// Zone groups by the user's SIDs and by the zone's enumeration, and the
// refresh of the user's Unix group attributes.
#include <gtest/gtest.h>

#include "schema/kivschema.h"
#include "tests/cache/support/enumeration_double.h"
#include "tests/objecthelper/doubles/zone_group_schema.h"
#include "tests/objecthelper/lookup_unit/groups_fixture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

// Two zone levels, nearest first; a zone enumeration over a fake source.
struct ZoneScope : GroupsScope {
    ZoneScope()
    {
        ZoneHierarchy& zones = ZoneHierarchy::instance();
        // The levels are shared by the whole process, so they are replaced under the hierarchy's
        // own mutex.
        Lock lock(zones.hierarchyMutex);
        // Index 0 is an empty placeholder, which puts the near zone at index 1, the depth that the
        // log lines print.
        zones.levels = {ZoneLevel{}, ZoneLevel{noObject(), nearZone}, ZoneLevel{noObject(), farZone}};
        // The source keeps a plain pointer to a member of this scope. Members are initialized
        // before the constructor body runs, so it is valid although declared further down.
        source.levels[0] = &enumeration;
        source.lastLevel = 0;
    }

    // A zone group with a Unix identity and a SID.
    ADObject zoneGroup(const char* name, int rid, const char* gid = "5000", bool required = false)
    {
        ADObject group = userWith({{"_dn", "CN=g,DC=vexo,DC=test"}, {"_UnixName", name}}, "Group");
        // A null gid gives a group without _Gid, as the refresh test needs for its group that must
        // be left out.
        if (gid != nullptr)
            group["_Gid"] = gid;
        if (required)
            group["_Required"] = "TRUE";
        // The rid is the link to memberUser: a group counts as the user's by SID when the same rid
        // was passed there.
        group.setSID(sidOf(rid));
        return group;
    }

    std::shared_ptr<ZoneGroupSchema> nearZone = std::make_shared<ZoneGroupSchema>();
    std::shared_ptr<ZoneGroupSchema> farZone = std::make_shared<ZoneGroupSchema>();
    FakeSource source;
    FakeSchema enumeration;
};

// Builds alice with one group SID for each rid. She gets no _Gid, which matters to the
// primary-group test.
ADObject memberUser(std::vector<int> rids)
{
    ADObject user = userWith({{"_dn", "CN=alice,DC=vexo,DC=test"}, {"_UnixName", "alice"}});
    std::vector<std::string> sids;
    for (int rid : rids)
        sids.push_back(sidOf(rid));
    // The order is that of the SID strings, not of the rids as numbers.
    std::sort(sids.begin(), sids.end());
    user["_groupSidList"] = ADValues(sids.begin(), sids.end());
    return user;
}

// Keeps the order of the list, so comparing its result also checks how the groups were sorted.
std::vector<std::string> namesOf(const ADObjectList& list)
{
    std::vector<std::string> out;
    for (ADObject group : *list)
        out.push_back(valueOf(group, "_UnixName"));
    return out;
}

TEST(ZoneGroupsByUser, BatchSizes)
{
    // Five SIDs are split by the configured count: 2 gives batches of 2, 2 and 1, and "2abc" is
    // read by its leading digit. Zero, a negative number or plain text turns splitting off, and
    // all five go in one batch.
    const std::pair<const char*, std::vector<std::size_t>> rows[] = {
        {"0", {5}}, {"-3", {5}}, {"x", {5}}, {"", {5}}, {"2", {2, 2, 1}}, {"2abc", {2, 2, 1}}};
    for (const auto& [count, sizes] : rows) {
        // A new scope for each row, because the schema double collects batches across calls.
        ZoneScope scope;
        ScopedKey key("agentrix.fetch.object.count", count);
        ADObject user = memberUser({1, 2, 3, 4, 5});
        getUserGroupsByUser(user);
        std::vector<std::size_t> asked;
        for (const auto& batch : scope.nearZone->batches)
            asked.push_back(batch.size());
        EXPECT_EQ(asked, sizes) << count;
        // Type and flags are recorded once for each batch, so both lists must be as long as the
        // list of sizes.
        EXPECT_EQ(scope.nearZone->types, std::vector<int>(sizes.size(), 4)) << count;
        EXPECT_EQ(scope.nearZone->flags, std::vector<CacheOps>(sizes.size(), 7u)) << count;
    }
}

TEST(ZoneGroupsByUser, NearerLevelHitIsNotAskedFartherAway)
{
    ZoneScope scope;
    scope.nearZone->bySid[sidOf(1)] = scope.zoneGroup("g1", 1);
    scope.farZone->bySid[sidOf(2)] = scope.zoneGroup("g2", 2);
    ADObject user = memberUser({1, 2});
    ADObjectList groups = getUserGroupsByUser(user);
    EXPECT_EQ(namesOf(groups), (std::vector<std::string>{"g1", "g2"}));
    ASSERT_EQ(scope.farZone->batches.size(), 1u);
    // SID 1 was answered by the near zone and has left the pending list, so only SID 2 travels on
    // to the far zone.
    EXPECT_EQ(scope.farZone->batches[0], std::vector<std::string>{sidOf(2)});
    EXPECT_EQ(RecordCapture::count("user alice is member of zone group g1 " + sidOf(1) + " at depth 1"), 1u);
}

TEST(ZoneGroupsByUser, HistorySidLeavesTheBatch)
{
    ZoneScope scope;
    ADObject group = scope.zoneGroup("g1", 1);
    // The user holds SID 9, while the group's own SID is 1. Removing just the group's own SID
    // would leave 9 pending and send it to the far zone again.
    group["sIDHistory"] = sidOf(9);
    scope.nearZone->bySid[sidOf(9)] = group;
    ADObject user = memberUser({9, 2});
    getUserGroupsByUser(user);
    ASSERT_EQ(scope.farZone->batches.size(), 1u);
    EXPECT_EQ(scope.farZone->batches[0], std::vector<std::string>{sidOf(2)});
    EXPECT_EQ(RecordCapture::count("user alice erase sidHistory " + sidOf(9) + " from getList"), 1u);
}

TEST(ZoneGroupsByUser, OverrideSkippedGroupKeepsItsSid)
{
    ZoneScope scope;
    ADObject other = scope.zoneGroup("other", 50);
    other["_Members"] = ADValues{"bob"};
    // Starts from an empty list that groups can be appended to.
    scriptedOverrides().groupsWithMembers = ADObjectList();
    scriptedOverrides().groupsWithMembers->push_back(other);
    ADObject overridden = scope.zoneGroup("g1", 1);
    // With the override set, the member list decides instead of the SID. Alice is not in it, so
    // the near group is skipped although its SID matches.
    overridden["_MembershipOver"] = "TRUE";
    overridden["_Members"] = ADValues{"bob", "carol"};
    scope.nearZone->bySid[sidOf(1)] = overridden;
    ADObject farCopy = scope.zoneGroup("g1far", 1);
    scope.farZone->bySid[sidOf(1)] = farCopy;
    ADObject user = memberUser({1});
    ADObjectList groups = getUserGroupsByUser(user);
    EXPECT_EQ(namesOf(groups), std::vector<std::string>{"g1far"});
    ASSERT_EQ(scope.farZone->batches.size(), 1u);
    // A skipped group does not use up its SID: it stays pending, and the far zone may still answer
    // it with g1far.
    EXPECT_EQ(scope.farZone->batches[0], std::vector<std::string>{sidOf(1)});
}

TEST(ZoneGroupsByUser, CompatibilityStopsAfterTheFirstLevel)
{
    ZoneScope scope;
    ScopedKey compat("agentrix.version2.compatible", "true");
    // The far zone could answer SID 2, so the empty result shows that the walk ended after level
    // 1.
    scope.farZone->bySid[sidOf(2)] = scope.zoneGroup("g2", 2);
    ADObject user = memberUser({1, 2});
    EXPECT_TRUE(getUserGroupsByUser(user)->empty());
    EXPECT_TRUE(scope.farZone->batches.empty());
}

TEST(ZoneGroupsByUser, OverrideDuplicateOnceRequiredFirst)
{
    ZoneScope scope;
    ADObject both = scope.zoneGroup("shared", 1);
    // This group reaches the result by two routes, through its member list and through SID 1, and
    // must appear once.
    both["_Members"] = ADValues{"alice", "bob"};
    scriptedOverrides().groupsWithMembers = ADObjectList();
    scriptedOverrides().groupsWithMembers->push_back(both);
    // The user has no SID for rid 60, so this group comes in through its member list alone.
    ADObject overrideOnly = scope.zoneGroup("aaa-override", 60);
    overrideOnly["_Members"] = ADValues{"alice"};
    scriptedOverrides().groupsWithMembers->push_back(overrideOnly);
    scope.nearZone->bySid[sidOf(1)] = both;
    scope.nearZone->bySid[sidOf(2)] = scope.zoneGroup("zzz-required", 2, "5002", true);
    scope.nearZone->bySid[sidOf(3)] = scope.zoneGroup("bbb", 3);
    ADObject user = memberUser({1, 2, 3});
    ADObjectList groups = getUserGroupsByUser(user);
    // The required group leads despite its name, and the others follow in name order. The log then
    // counts these four groups against the three SIDs of the user.
    EXPECT_EQ(namesOf(groups), (std::vector<std::string>{"zzz-required", "aaa-override", "bbb", "shared"}));
    EXPECT_EQ(RecordCapture::count("getUserGroupsByUser: alice is a member of 4 zone groups vs 3 AD groups"), 1u);
}

TEST(ZoneGroupsByUser, ManagedByNamesTheGroupWhenExtensionsStandApart)
{
    ZoneScope scope;
    scope.nearZone->separateExtensions = true;
    // The schema's answer has neither a name nor a SID; it only points to the group's DN, which is
    // then fetched from the agent. Getting the name "real" proves that second step.
    ADObject extension = userWith({{"_ManagedBy", "CN=real,DC=vexo,DC=test"}});
    scope.nearZone->bySid[sidOf(1)] = extension;
    ADObject real = scope.zoneGroup("real", 1);
    scope.agent.objects["CN=real,DC=vexo,DC=test"] = real;
    ADObject user = memberUser({1});
    EXPECT_EQ(namesOf(getUserGroupsByUser(user)), std::vector<std::string>{"real"});
}

TEST(ZoneGroupsByUser, FailingWalkLogsAndRaises)
{
    ZoneScope scope;
    scope.nearZone->failure = serverDown;
    ADObject user = memberUser({1});
    // This lookup passes the error on after logging it; refreshUnixGroups is the caller that turns
    // a failure into keeping the cached groups.
    EXPECT_THROW(getUserGroupsByUser(user), LDAPException);
    EXPECT_EQ(RecordCapture::count("getUserGroupsByUser: server down"), 1u);
    EXPECT_EQ(RecordCapture::count("AD is unavailable and groups not found in cache."), 1u);
}

TEST(ZoneGroupsByUser, WithoutAgentOnlyOverrideGroups)
{
    ZoneScope scope;
    // Taken away only after the scope is built. The SID of g1 would match, so its absence shows
    // that the SID walk did not run.
    setHelperAgent(nullptr);
    ADObject mine = scope.zoneGroup("mine", 60);
    mine["_Members"] = ADValues{"alice"};
    scriptedOverrides().groupsWithMembers = ADObjectList();
    scriptedOverrides().groupsWithMembers->push_back(mine);
    scope.nearZone->bySid[sidOf(1)] = scope.zoneGroup("g1", 1);
    ADObject user = memberUser({1});
    EXPECT_EQ(namesOf(getUserGroupsByUser(user)), std::vector<std::string>{"mine"});
    EXPECT_TRUE(scope.nearZone->batches.empty());
    // Put back by hand so that the scope ends with the agent it was set up with.
    setHelperAgent(&scope.agent);
}

TEST(ZoneGroupsByZone, MembersBySidOrOverrideListRequiredFirst)
{
    ZoneScope scope;
    // The user does not have SID 99; alice gets this group because the overriding member list
    // names her.
    ADObject overridden = scope.zoneGroup("ovr", 99);
    overridden["_MembershipOver"] = "true";
    overridden["_Members"] = ADValues{"alice", "bob"};
    ADObject notMine = scope.zoneGroup("notmine", 98);
    notMine["_MembershipOver"] = "TRUE";
    notMine["_Members"] = ADValues{"bob"};
    // Of the six objects, b and z match by SID and ovr by its list. The user lacks SID 4, notmine
    // is refused by its list in spite of SID 98, and the last object has no Unix name, so it is
    // not among the 5 counted.
    scope.enumeration.items[DS_GROUP] = {scope.zoneGroup("b", 2), scope.zoneGroup("z", 3, "5003", true),
                                         scope.zoneGroup("a", 4), overridden, notMine,
                                         userWith({{"_dn", "CN=nounix,DC=vexo,DC=test"}}, "Group")};
    ADObject user = memberUser({2, 3, 7, 98});
    ADObjectList groups = getUserGroupsByZone(user);
    EXPECT_EQ(namesOf(groups), (std::vector<std::string>{"z", "b", "ovr"}));
    EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "5");
    EXPECT_EQ(RecordCapture::count(
                  "getUserGroupsByZone: alice is a member of 3 zone groups vs 4 AD groups (5 total zone groups)"),
              1u);
    // The enumeration leaves its count in the process-wide properties, where the 5 would otherwise
    // influence which lookup a later refresh chooses.
    Props().put("agentrix.zone.group.count", "");
}

// Which lookup refreshUnixGroups chose: the SID-driven one asks the zone
// schemas, the zone's enumeration walks the fake source.
enum class Chosen { ByUser, ByZone };

// Batches at the near zone are the only evidence, so ByZone is also the answer when no lookup ran
// at all. The user must have at least one SID for the result to mean anything.
Chosen chosenBy(ZoneScope& scope)
{
    return scope.nearZone->batches.empty() ? Chosen::ByZone : Chosen::ByUser;
}

// With the real auto zone at level 1 the scripted schema is not asked: the
// zone's enumeration walk tells the lookups apart, and the SID-driven one
// leaves its batch record.
Chosen chosenWithAutoZone(ZoneScope& scope)
{
    const bool walked = !scope.enumeration.walkCalls.empty();
    const bool batched = RecordCapture::count("user alice getlist:") != 0;
    // Exactly one of the two traces may exist; both or neither would mean that the choice cannot
    // be read from them.
    EXPECT_NE(walked, batched);
    return walked ? Chosen::ByZone : Chosen::ByUser;
}

TEST(ZoneGroupsRefresh, ThresholdChoosesTheLookup)
{
    struct Row {
        int sids;
        const char* count;
        bool force;
        const char* compat;
        const char* type;
        Chosen expected;
    };
    // The zone is enumerated once the user has at least as many SIDs as the stored group count:
    // 120 and 100 against 100 do so, 99 does not. Force turns that into the SID-driven lookup,
    // compatibility mode wins over force, and an auto zone stays with the SIDs even at 120 against
    // 100.
    const Row rows[] = {
        {120, "100", false, "", "LOOKUP", Chosen::ByZone},  {120, "100", true, "", "LOOKUP", Chosen::ByUser},
        {100, "100", false, "", "LOOKUP", Chosen::ByZone},  {99, "100", false, "", "LOOKUP", Chosen::ByUser},
        {99, "", false, "", "LOOKUP", Chosen::ByUser},      {120, "0x80", false, "", "LOOKUP", Chosen::ByUser},
        {120, "100", true, "yes", "LOOKUP", Chosen::ByZone}, {120, "100", false, "", "NULL_AUTO", Chosen::ByUser},
    };
    for (const Row& row : rows) {
        ZoneScope scope;
        ScopedKey count("agentrix.zone.group.count", row.count);
        ScopedKey compat("agentrix.version2.compatible", row.compat);
        scope.nearZone->type = row.type;
        // The auto-zone row runs on the real schema the factory makes.
        const bool autoZone = std::string(row.type) == "NULL_AUTO";
        if (autoZone) {
            ZoneHierarchy& zones = ZoneHierarchy::instance();
            Lock lock(zones.hierarchyMutex);
            // Replaces the scripted near zone, which therefore records no batches in this row.
            zones.levels[1].schema = createSchema("NULL_AUTO", "", 1);
        }
        // Drops the records gathered so far, because chosenWithAutoZone counts batch lines and
        // must see only those of this refresh.
        RecordCapture::take();
        std::vector<int> rids;
        for (int i = 0; i < row.sids; ++i)
            rids.push_back(1000 + i);
        ADObject user = memberUser(rids);
        // No result list is wanted here; the refresh works on the user alone.
        refreshUnixGroups(user, ADObjectList(nullptr), row.force);
        EXPECT_EQ(autoZone ? chosenWithAutoZone(scope) : chosenBy(scope), row.expected) << row.sids << " " << row.count << " " << row.force << " "
                                                  << row.compat << " " << row.type;
    }
}

TEST(ZoneGroupsRefresh, ZoneCountChangesInMemoryOnly)
{
    ZoneScope scope;
    // Two SIDs against a stored count of 2 are just enough to choose the enumeration, which then
    // finds three groups and stores 3.
    ScopedKey count("agentrix.zone.group.count", "2");
    scope.enumeration.items[DS_GROUP] = {scope.zoneGroup("a", 1), scope.zoneGroup("b", 2), scope.zoneGroup("c", 3)};
    ADObject user = memberUser({1, 2});
    refreshUnixGroups(user, ADObjectList(nullptr), false);
    EXPECT_EQ(Props().get("agentrix.zone.group.count", ""), "3");
    // The value is the process's own: the configuration file is not read
    // again for it.
    EXPECT_EQ(Props().getRaw("agentrix.zone.group.count", ""), "3");
}

TEST(ZoneGroupsRefresh, UnixGroupAttributesFromTheGroups)
{
    ZoneScope scope;
    // Five SIDs against a count of 1 select the enumeration, so the items below are the groups
    // that the refresh sees.
    ScopedKey count("agentrix.zone.group.count", "1");
    // The user has no _Gid of its own, and the group with gid 65534 is the one expected as the
    // primary group.
    ADObject primary = scope.zoneGroup("prim", 5, "65534");
    scope.enumeration.items[DS_GROUP] = {scope.zoneGroup("zreq", 1, "5001", true), scope.zoneGroup("b", 2, "5002"),
                                         scope.zoneGroup("nogid", 3, nullptr), primary,
                                         scope.zoneGroup("a", 4, "5004")};
    ADObject user = memberUser({1, 2, 3, 4, 5});
    ADObjectList out;
    refreshUnixGroups(user, out, false);
    EXPECT_EQ(values(user, "_primaryGroup"), std::vector<std::string>{"prim"});
    EXPECT_EQ(values(user, "_requiredGroups"), std::vector<std::string>{"zreq"});
    EXPECT_EQ(values(user, "_requiredGIDs"), std::vector<std::string>{"5001"});
    EXPECT_EQ(values(user, "_unixGroups"), (std::vector<std::string>{"a", "b"}));
    // Names and gids are parallel lists in name order: a goes with 5004 and b with 5002. The
    // required and the primary group are kept out of both.
    EXPECT_EQ(values(user, "_unixGIDs"), (std::vector<std::string>{"5004", "5002"}));
    EXPECT_TRUE(user.attributeExists("_UnixMembershipAcquired", true));
    // The caller's list holds the primary group too, sorted by name behind the required one. The
    // group without a gid is missing here as well as from the attributes.
    EXPECT_EQ(namesOf(out), (std::vector<std::string>{"zreq", "a", "b", "prim"}));
    EXPECT_EQ(RecordCapture::count("No primary group with gid 65534 found for user alice."), 1u);
    EXPECT_EQ(RecordCapture::count(
                  "Refreshing Unix group membership for user alice, force no zone groups iteration: no"),
              1u);
}

TEST(ZoneGroupsRefresh, FailureKeepsTheCachedAttributes)
{
    ZoneScope scope;
    // One SID is far below 100, so the SID-driven lookup runs and meets the failure scripted on
    // the near zone.
    ScopedKey count("agentrix.zone.group.count", "100");
    scope.nearZone->failure = timeLimit;
    ADObject user = memberUser({1});
    user["_unixGroups"] = "old";
    refreshUnixGroups(user, ADObjectList(nullptr), false);
    EXPECT_EQ(values(user, "_unixGroups"), std::vector<std::string>{"old"});
    // The mark is set only by a refresh that succeeded, so its absence tells that the groups on
    // the user are the earlier ones.
    EXPECT_FALSE(user.attributeExists("_UnixMembershipAcquired", false));
    EXPECT_EQ(RecordCapture::count(
                  "Unix groups refresh for user alice failed: time limit exceeded. Using cached groups."),
              1u);
}

TEST(ZoneGroupsRefresh, WithoutAgentNothingChanges)
{
    ADObject user = memberUser({1});
    // There is no ZoneScope and hence no agent, so the test has to open its own capture for the
    // group log.
    RecordCapture capture("base.objecthelper.user.groups");
    refreshUnixGroups(user, ADObjectList(nullptr), false);
    EXPECT_FALSE(user.attributeExists("_UnixMembershipAcquired", false));
    EXPECT_EQ(RecordCapture::count("Unix groups refresh for user alice failed: no agent. Using cached groups."), 1u);
}

}  // namespace
}  // namespace vexo::test
