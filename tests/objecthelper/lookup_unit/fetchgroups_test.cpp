// The membership computation: when it runs, which source answers, what is
// kept when a source fails, and which groups get a member refresh.
#include <gtest/gtest.h>

#include <unistd.h>

#include "net/netclock.h"
#include "tests/objecthelper/lookup_unit/groups_fixture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

std::string later(int seconds) { return std::to_string(netNow() + seconds); }

TEST(FetchGroupsSwitch, OffWordsLeaveTheObjectOtherTextsCompute)
{
    const std::pair<const char*, bool> rows[] = {{"No", false}, {"FALSE", false}, {"0", false},
                                                 {"maybe", true}, {"", true}};
    for (const auto& [value, computes] : rows) {
        GroupsScope scope;
        ScopedKey membership("agentrix.get.group.membership", value);
        ScopedKey tokens("agentrix.use.tokengroups", "false");
        scope.agent.walkGroups = {sidOf(513)};
        ADObject user = domainUser();
        fetchGroups(user, true);
        EXPECT_EQ(scope.agent.walks, computes ? 1 : 0) << value;
        EXPECT_EQ(user.attributeExists("_groupSidList", true), computes) << value;
    }
}

TEST(FetchGroupsHealth, UnhealthyOrNotStartedLeavesTheObject)
{
    for (int row = 0; row < 3; ++row) {
        GroupsScope scope;
        if (row == 0)
            scope.binding.healthy = false;
        else if (row == 1)
            scope.agent.started = false;
        else
            scope.agent.setDCBinding(nullptr);
        scope.agent.walkGroups = {sidOf(513)};
        ADObject user = domainUser();
        user["_groupSidList"] = sidOf(700);
        user["_MSPAMTGTExpireTime"] = later(600);
        fetchGroups(user, true);
        EXPECT_EQ(scope.agent.walks, 0);
        EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(700)}) << row;
        EXPECT_TRUE(user.attributeExists("_MSPAMTGTExpireTime", true));
    }
}

TEST(FetchGroupsHealth, TicketMembershipPastItsEndGoesWhileDisconnected)
{
    GroupsScope scope;
    scope.binding.healthy = false;
    ADObject user = domainUser();
    user["_groupSidList"] = sidOf(700);
    user["_MSPAMTGTExpireTime"] = later(-5);
    user["_groupSidListPkinit"] = sidOf(701);
    user["_groupSidListPkinitExpireTime"] = later(-5);
    fetchGroups(user, true);
    EXPECT_FALSE(user.attributeExists("_groupSidList", false));
    EXPECT_FALSE(user.attributeExists("_MSPAMTGTExpireTime", false));
    EXPECT_FALSE(user.attributeExists("_groupSidListPkinit", false));
    EXPECT_FALSE(user.attributeExists("_groupSidListPkinitExpireTime", false));
    EXPECT_EQ(RecordCapture::count("MS PAM membership of CN=alice,DC=vexo,DC=test expired while disconnected"), 1u);
}

TEST(FetchGroupsHealth, CurrentMembershipIsLeftAlone)
{
    GroupsScope scope;
    ADObject user = domainUser();
    user["_groupSidList"] = sidOf(700);
    user["_MembershipAcquired"] = std::to_string(netNow());
    user["_updateMembershipNeeded"] = "FALSE";
    fetchGroups(user, true);
    EXPECT_EQ(scope.agent.walks, 0);
    EXPECT_TRUE(scope.binding.reads.empty());
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(700)});
}

TEST(FetchGroupsSources, TicketStillValidKeepsTheOldList)
{
    GroupsScope scope;
    ADObject user = domainUser();
    user["_UnixName"] = "alice";
    // The test process itself is the user's running process.
    user["_Uid"] = std::to_string(getuid());
    user["_groupSidList"] = sidOf(700);
    user["_MSPAMTGTExpireTime"] = later(600);
    user["_updateMembershipNeeded"] = "TRUE";
    fetchGroups(user, true);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(700)});
    EXPECT_EQ(RecordCapture::count("Returning user's(CN=alice,DC=vexo,DC=test) group membership from cache."), 1u);
    EXPECT_TRUE(scope.binding.reads.empty());
    EXPECT_FALSE(user.attributeExists("_MembershipAcquired", false));
}

TEST(FetchGroupsSources, JoinedDomainReadsTokenGroups)
{
    GroupsScope scope;
    scope.binding.values["tokenGroups"] = {sidOf(1300), sidOf(513), sidOf(1200), sidOf(513)};
    ADObject user = domainUser();
    fetchGroups(user, false);
    EXPECT_EQ(scope.binding.reads, std::vector<std::string>{"tokenGroups"});
    EXPECT_EQ(values(user, "_groupSidList"), (std::vector<std::string>{sidOf(1200), sidOf(1300), sidOf(513)}));
    EXPECT_TRUE(scope.agent.parentSearches.empty());
    EXPECT_EQ(scope.agent.walks, 0);
    EXPECT_FALSE(user.attributeExists("tokenGroups", false));
    EXPECT_EQ(values(user, "_updateMembershipNeeded"), std::vector<std::string>{"FALSE"});
    EXPECT_TRUE(user.attributeExists("_MembershipAcquired", true));
    EXPECT_EQ(RecordCapture::count("Getting groups for CN=alice,DC=vexo,DC=test from tokenGroups"), 1u);
    EXPECT_EQ(RecordCapture::count("fetchGroups useTokenGroups=1, builtinGroups=0"), 1u);
}

TEST(FetchGroupsSources, OtherDomainReadsGauAndAddsDomainLocalGroups)
{
    GroupsScope scope;
    scope.other.values["tokenGroupsGlobalAndUniversal"] = {sidOf(1300)};
    ADObject user = domainUser("CN=alice,DC=other,DC=test");
    const std::string ownForm = user.getGuid().toExtendedDN();
    scope.agent.localGroups[ownForm] = sidOf(1400);
    scope.agent.localGroups[SID(sidOf(1300)).toDN()] = sidOf(1401);
    fetchGroups(user, false);
    EXPECT_EQ(scope.other.reads, std::vector<std::string>{"tokenGroupsGlobalAndUniversal"});
    EXPECT_EQ(scope.agent.parentSearches,
              (std::vector<std::string>{ownForm + " 4", SID(sidOf(1300)).toDN() + " 4",
                                        SID(sidOf(1400)).toDN() + " 4"}));
    EXPECT_EQ(values(user, "_groupSidList"), (std::vector<std::string>{sidOf(1300), sidOf(1400), sidOf(1401)}));
    EXPECT_EQ(RecordCapture::count("Getting groups for CN=alice,DC=other,DC=test from tokenGroups GAU"), 1u);
}

TEST(FetchGroupsSources, EmptyTokenGroupsFallsBackToGauWithDomainLocalGroups)
{
    GroupsScope scope;
    scope.binding.values["tokenGroupsGlobalAndUniversal"] = {sidOf(1300)};
    ADObject user = domainUser();
    fetchGroups(user, false);
    EXPECT_EQ(scope.binding.reads, (std::vector<std::string>{"tokenGroups", "tokenGroupsGlobalAndUniversal"}));
    EXPECT_EQ(scope.agent.parentSearches.size(), 2u);
    EXPECT_EQ(RecordCapture::count("Cannot read tokenGroups for CN=alice,DC=vexo,DC=test. Trying tokenGroups GAU"),
              1u);
}

TEST(FetchGroupsSources, BuiltinGroupsDroppedUnlessAsked)
{
    for (const bool builtin : {false, true}) {
        GroupsScope scope;
        ScopedKey key("agentrix.get.builtin.membership", builtin ? "yes" : "");
        scope.binding.values["tokenGroups"] = {"S-1-5-32-545", sidOf(513)};
        ADObject user = domainUser();
        fetchGroups(user, false);
        const std::vector<std::string> expected =
            builtin ? std::vector<std::string>{"S-1-5-21-1-2-3-513", "S-1-5-32-545"}
                    : std::vector<std::string>{"S-1-5-21-1-2-3-513"};
        EXPECT_EQ(values(user, "_groupSidList"), expected) << builtin;
    }
}

TEST(FetchGroupsSources, HistorySidsAreRemoved)
{
    GroupsScope scope;
    scope.binding.values["tokenGroups"] = {sidOf(513), sidOf(1200)};
    ADObject user = domainUser();
    user["sIDHistory"] = sidOf(1200);
    fetchGroups(user, false);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(513)});
}

TEST(FetchGroupsSources, ForeignUserGoesThroughItsPrincipals)
{
    GroupsScope scope;
    scope.other.values["tokenGroupsGlobalAndUniversal"] = {sidOf(1300), sidOf(1301)};
    scope.agent.foreignGroups = {sidOf(1500)};
    ADObject user = domainUser("CN=alice,DC=other,DC=test");
    user["_Foreign"] = "true";
    fetchGroups(user, false);
    EXPECT_EQ(scope.agent.foreignWalks, std::vector<int>{2});
    EXPECT_TRUE(scope.agent.parentSearches.empty());
    EXPECT_EQ(values(user, "_groupSidList"), (std::vector<std::string>{sidOf(1300), sidOf(1301), sidOf(1500)}));
    EXPECT_EQ(RecordCapture::count("Getting groups for foreign user CN=alice,DC=other,DC=test"), 1u);
}

TEST(FetchGroupsSources, TokenReadFailureWalksTheHierarchy)
{
    GroupsScope scope;
    scope.binding.failRead = true;
    scope.agent.walkGroups = {sidOf(513)};
    ADObject user = domainUser();
    user["_groupSidList"] = sidOf(700);
    fetchGroups(user, false);
    EXPECT_EQ(scope.agent.walks, 1);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(513)});
    EXPECT_EQ(RecordCapture::count("Could not get tokenGroup attribute: "), 1u);
    EXPECT_EQ(RecordCapture::count("Getting groups for CN=alice,DC=vexo,DC=test by walking group hierarchy"), 1u);
}

TEST(FetchGroupsFailures, WalkFailureRestoresTheOldListAndItsTicketAttributes)
{
    GroupsScope scope;
    ScopedKey tokens("agentrix.use.tokengroups", "no");
    scope.agent.walkFailure = true;
    ADObject user = domainUser();
    user["_groupSidList"] = sidOf(700);
    user["_MSPAMTGTExpireTime"] = later(600);
    user["_groupSidListPkinit"] = sidOf(701);
    user["_updateMembershipNeeded"] = "TRUE";
    fetchGroups(user, false);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(700)});
    EXPECT_EQ(values(user, "_groupSidListPkinit"), std::vector<std::string>{sidOf(701)});
    EXPECT_TRUE(user.attributeExists("_MSPAMTGTExpireTime", true));
    EXPECT_EQ(RecordCapture::count("findAllGroups failed for CN=alice,DC=vexo,DC=test, reason: walk failed"), 1u);
    EXPECT_EQ(RecordCapture::count("Returning user's(CN=alice,DC=vexo,DC=test) group membership from cache."), 1u);
}

TEST(FetchGroupsFailures, OldListPastItsTicketStaysRemoved)
{
    GroupsScope scope;
    ScopedKey tokens("agentrix.use.tokengroups", "no");
    scope.agent.walkFailure = true;
    ADObject user = domainUser();
    user["_groupSidList"] = sidOf(700);
    user["_MSPAMTGTExpireTime"] = later(-5);
    fetchGroups(user, false);
    EXPECT_FALSE(user.attributeExists("_groupSidList", false));
    EXPECT_FALSE(user.attributeExists("_MSPAMTGTExpireTime", false));
}

TEST(FetchGroupsFailures, DomainLocalFailureRestoresTheOldList)
{
    GroupsScope scope;
    scope.other.values["tokenGroupsGlobalAndUniversal"] = {sidOf(1300)};
    scope.agent.localFailure = true;
    ADObject user = domainUser("CN=alice,DC=other,DC=test");
    user["_groupSidList"] = sidOf(700);
    fetchGroups(user, false);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(700)});
    EXPECT_EQ(RecordCapture::count(
                  "findLocalGroups failed for CN=alice,DC=other,DC=test, reason: domain local search failed"),
              1u);
}

TEST(FetchGroupsRefresh, FirstComputationSchedulesNothing)
{
    GroupsScope scope;
    RefreshQueue queue;
    scope.group(1300);
    scope.binding.values["tokenGroups"] = {sidOf(1300)};
    ADObject user = domainUser();
    fetchGroups(user, false);
    EXPECT_TRUE(queue.ids().empty());
    EXPECT_TRUE(scope.agent.sidFinds.empty());
}

TEST(FetchGroupsRefresh, GroupsJoinedAndLeftAreRefreshed)
{
    GroupsScope scope;
    RefreshQueue queue;
    ADObject added = scope.group(1300);
    added["_dn"] = "CN=added,DC=vexo,DC=test";
    ADObject removed = scope.group(1301);
    removed["_dn"] = "CN=removed,DC=vexo,DC=test";
    scope.group(1302, "Person");  // a user's SID
    scope.binding.values["tokenGroups"] = {sidOf(513), sidOf(1300), sidOf(1302), sidOf(1303)};
    ADObject user = domainUser();
    user["_groupSidList"] = ADValues{sidOf(513), sidOf(1301)};
    fetchGroups(user, false);
    EXPECT_EQ(queue.ids(), (std::vector<std::string>{"MemberRefresh: CN=added,DC=vexo,DC=test ops:0x90f",
                                                     "MemberRefresh: CN=removed,DC=vexo,DC=test ops:0x90f"}));
    ASSERT_EQ(scope.agent.sidFinds.size(), 4u);
    for (const auto& asked : scope.agent.sidFinds)
        EXPECT_EQ(asked.second, 0x53u);
    EXPECT_EQ(RecordCapture::count("Group member has changed, schedule bg member refresh for group: "), 2u);
}

TEST(FetchGroupsRefresh, WithoutTheQueueNothingIsPosted)
{
    GroupsScope scope;
    scope.group(1300);
    scope.binding.values["tokenGroups"] = {sidOf(1300)};
    ADObject user = domainUser();
    user["_groupSidList"] = sidOf(513);
    fetchGroups(user, false);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(1300)});
}

TEST(FetchGroupsEntry, BooleanEntryPointPassesSevenOrFive)
{
    for (const bool store : {true, false}) {
        GroupsScope scope;
        scope.agent.s4u = [](ADObject&, TicketHolder&) {};
        scope.agent.pac = [](ADObject& user) { user["_groupSidList"] = sidOf(513); };
        ADObject user = domainUser();
        fetchGroups(user, store);
        ASSERT_EQ(scope.agent.pacCacheOps.size(), 1u);
        EXPECT_EQ(scope.agent.pacCacheOps[0], store ? 7u : 5u);
        EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(513)});
        EXPECT_TRUE(scope.binding.reads.empty());
    }
}

TEST(FetchGroupsEntry, GetBoolAttr)
{
    ADObject object;
    object["a"] = "True";
    object["b"] = "yes";
    object["c"] = ADValues();
    EXPECT_TRUE(getBoolAttr(object, "a", false));
    EXPECT_FALSE(getBoolAttr(object, "b", true));
    EXPECT_TRUE(getBoolAttr(object, "missing", true));
    try {
        getBoolAttr(object, "c", false);
        ADD_FAILURE() << "no exception";
    } catch (const SystemException& error) {
        EXPECT_NE(std::string(error.what()).find("ADAttribute 'c' is empty"), std::string::npos);
    }
}

}  // namespace
}  // namespace vexo::test

namespace vexo::test {
namespace {

TEST(FetchGroupsSources, TokenGroupsOfAnObjectGoneLeaveTheCallersHandle)
{
    GroupsScope scope;
    scope.helpers.setStale(Guid(guidHex(0x10, 1)), true);
    scope.agent.walkGroups = {sidOf(513)};
    ADObject user = domainUser();
    user["tokenGroups"] = sidOf(1300);
    ADObject handle = user;
    fetchGroups(user, false);
    ASSERT_TRUE(user);
    EXPECT_EQ(user, handle);
    EXPECT_EQ(scope.agent.walks, 1);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(513)});
    EXPECT_EQ(RecordCapture::count("Could not get tokenGroup attribute: object has been deleted"), 1u);
}

}  // namespace
}  // namespace vexo::test
