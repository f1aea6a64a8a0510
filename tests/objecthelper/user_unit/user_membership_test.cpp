// Freshness of a user's group membership, SID-history clean-up, the stamp
// and the Unix-name predicates.
#include <string>
#include <vector>

#include "objecthelper/usergroupsoh.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

const char* const SID_A = "S-1-5-21-1111-2222-3333-1105";
const char* const SID_B = "S-1-5-21-1111-2222-3333-1106";
const char* const HISTORY = "S-1-5-21-4444-5555-6666-1105";

// A user whose membership was acquired age seconds ago.
ADObject memberOf(int64_t age)
{
    ADObject user = userWith({{"_dn", "CN=alice,CN=Users,DC=vexo,DC=test"}});
    if (age >= 0)
        user["_MembershipAcquired"] = static_cast<int64_t>(netNow() - age);
    return user;
}

TEST(UserMembershipExpiry, Rules)
{
    AgentScope scope;
    UserObjectHelper& helper = UserObjectHelper::instance();
    RecordCapture capture("base.objecthelper.user.groups");
    struct Row {
        const char* name;
        int64_t age;  // -1: never acquired
        CacheOps ops;
        bool expired;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"first time", -1, 7, true, "Expired members: first time"},
        {"forced but young", 3, 0x807, false, nullptr},
        {"forced", 6, 0x807, true, "Expired members: user forced"},
        {"age = expires", 3600, 7, false, nullptr},
        {"one more", 3601, 7, true, "Expired members: expired"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The clock may tick between building the user and asking: then
        // ask again.
        for (int attempt = 0;; ++attempt) {
            RecordCapture::take();
            const time_t now = netNow();
            ADObject user = memberOf(row.age);
            time_t acquired = -5;
            const bool expired = helper.expiredGroup(user, row.ops, &acquired);
            if (netNow() != now && attempt < 3)
                continue;
            EXPECT_EQ(expired, row.expired);
            EXPECT_EQ(acquired, row.age < 0 ? 0 : now - row.age);
            break;
        }
        if (row.text != nullptr) {
            EXPECT_EQ(RecordCapture::count(row.text), 1u);
        }
        EXPECT_EQ(RecordCapture::count("Expired members: user:CN=alice,CN=Users,DC=vexo,DC=test acquired:"), 1u);
    }
    ADObject never = memberOf(-1);
    helper.expiredGroup(never, 7, nullptr);
    EXPECT_EQ(RecordCapture::count("acquired:<N/A>"), 1u);
    EXPECT_EQ(RecordCapture::count("pamMembershipExpTime:<N/A>"), 2u);
    {
        ScopedKey disabled("agentrix.cache.expires.user.membership", "-1", "");
        ADObject user = memberOf(1);
        EXPECT_TRUE(helper.expiredGroup(user, 7, nullptr));
        EXPECT_EQ(RecordCapture::count("Expired members: caching disabled"), 1u);
    }
    // The refresh cut-off (it saves a setting file) is in the sandbox tests.
}

TEST(UserMembershipExpiry, NeverExpiredWhileTheDirectoryIsOutOfReach)
{
    UserObjectHelper& helper = UserObjectHelper::instance();
    ADObject never = memberOf(-1);
    EXPECT_FALSE(helper.expiredGroup(never, 7, nullptr));  // no agent
    AgentScope scope;
    scope.agent.started = false;
    EXPECT_FALSE(helper.expiredGroup(never, 7, nullptr));
    scope.agent.started = true;
    scope.binding.healthy = false;
    EXPECT_FALSE(helper.expiredGroup(never, 7, nullptr));
}

TEST(UserMembershipExpiry, TicketMembershipEndsWithTheTicketEvenOffline)
{
    RecordCapture capture("base.objecthelper.user.groups");
    UserObjectHelper& helper = UserObjectHelper::instance();
    AgentScope scope;
    ADObject user = memberOf(1);
    user["_MSPAMTGTExpireTime"] = static_cast<int64_t>(netNow() + 60);
    EXPECT_FALSE(helper.expiredGroup(user, 7, nullptr));
    {
        ClockShift later(60);
        EXPECT_TRUE(helper.expiredGroup(user, 7, nullptr));
        EXPECT_EQ(RecordCapture::count("Expired members: MS PAM membership expired ("), 1u);
        scope.binding.healthy = false;
        EXPECT_TRUE(helper.expiredGroup(user, 7, nullptr));
    }
}

TEST(UserMembershipUpdated, Checks)
{
    AgentScope scope;
    ADObject partial = userWith({}, nullptr);
    EXPECT_FALSE(isMembershipUpdated(partial, 7));
    ADObject none = memberOf(1);
    EXPECT_FALSE(isMembershipUpdated(none, 7));
    ADObject empty = memberOf(1);
    empty["_groupSidList"];
    EXPECT_FALSE(isMembershipUpdated(empty, 7));
    ADObject deferred = memberOf(1);
    deferred["_groupSidList"] = SID_A;
    deferred["_updateMembershipNeeded"] = true;
    EXPECT_FALSE(isMembershipUpdated(deferred, 7));
    ADObject current = memberOf(1);
    current["_groupSidList"] = SID_A;
    RecordCapture capture("base.objecthelper.user.groups");
    EXPECT_TRUE(isMembershipUpdated(current, 7));
    EXPECT_EQ(RecordCapture::count("Membership Update: Up-to-date: CN=alice,CN=Users,DC=vexo,DC=test (1 groups)"), 1u);
    ADObject expired = memberOf(-1);
    expired["_groupSidList"] = SID_A;
    EXPECT_FALSE(isMembershipUpdated(expired, 7));
    EXPECT_EQ(RecordCapture::count("Membership Update: Groups expired:"), 1u);
}

TEST(UserMembershipFix, SidHistoryRemoved)
{
    RecordCapture capture("base.objecthelper.user.groups");
    ADObject user = userWith({{"_dn", "CN=alice,DC=vexo,DC=test"}, {"sIDHistory", HISTORY}});
    ADAttribute sids;
    sids.add(SID_A);
    sids.add(HISTORY);
    sids.add("not a sid");
    EXPECT_TRUE(fixGroupList(user, sids));
    EXPECT_EQ(std::vector<std::string>(sids.m_values.begin(), sids.m_values.end()),
              (std::vector<std::string>{SID_A, "not a sid"}));
    EXPECT_EQ(RecordCapture::count(std::string("Removing SID ") + HISTORY + " from group list (in sidHistory)"), 1u);
    EXPECT_EQ(RecordCapture::count("No SID for group not a sid"), 1u);
    EXPECT_FALSE(fixGroupList(user, sids));

    ADObjectList groups;
    ADObject kept("CN=g1,DC=vexo,DC=test");
    kept.setSID(SID_B);
    ADObject former("CN=g2,DC=vexo,DC=test");
    former.setSID(HISTORY);
    ADObject sidless("CN=g3,DC=vexo,DC=test");
    groups->push_back(kept);
    groups->push_back(former);
    groups->push_back(sidless);
    EXPECT_TRUE(fixGroupList(user, groups));
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ(groups->front(), kept);
    EXPECT_EQ(groups->back(), sidless);
    EXPECT_EQ(RecordCapture::count("from group object list (in sidHistory) for user CN=alice,DC=vexo,DC=test"), 1u);

    ADObject noHistory = userWith({});
    EXPECT_FALSE(fixGroupList(noHistory, groups));
}

TEST(UserMembershipStamp, SortedAndStamped)
{
    ADObject user = userWith({{"_updateMembershipNeeded", "TRUE"}});
    user["_groupSidList"].add("B");
    user["_groupSidList"].add("A");
    user["_groupSidList"].add("B");
    markMembershipAcquired(user);
    const ADValues& values = user["_groupSidList"].m_values;
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.end()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(valueOf(user, "_MembershipAcquired"), std::to_string(netNow()));
    EXPECT_EQ(valueOf(user, "_updateMembershipNeeded"), "FALSE");
}

TEST(UserMembershipStamp, UnixNameOrder)
{
    ADObject a = userWith({{"_UnixName", "a"}});
    ADObject ab = userWith({{"_UnixName", "ab"}});
    ADObject z = userWith({{"_UnixName", "z"}});
    ADObject accented = userWith({{"_UnixName", "\xC3\xA9"}});
    ADObject absent = userWith({});
    EXPECT_TRUE(unixNameLess(a, ab));
    EXPECT_FALSE(unixNameLess(ab, a));
    EXPECT_TRUE(unixNameLess(z, accented));
    EXPECT_TRUE(unixNameLess(absent, a));
    EXPECT_FALSE(unixNameLess(a, a));
    EXPECT_TRUE(unixNameEqual(a, a));
    ADObject a2 = userWith({{"_UnixName", "a"}});
    EXPECT_TRUE(unixNameEqual(a, a2));
    EXPECT_FALSE(unixNameEqual(a, ab));
    ADObject absent2 = userWith({});
    EXPECT_TRUE(unixNameEqual(absent, absent2));
}

}  // namespace
}  // namespace vexo::test
