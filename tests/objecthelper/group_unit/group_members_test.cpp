// Zone inheritance of group attributes, the member lists' age rules and
// freshness verdicts, the nested-group check's early answers, the stamping
// of rebuilt lists, and the primary-group members over a scripted
// directory behind a real caching binding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "objecthelper/extattr.h"
#include "net/netclock.h"
#include "objecthelper/group_object_helper.h"
#include "tests/cache/support/directory_double.h"
#include "tests/cache/support/paged_fixture.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

const char* const STAFF_DN = "CN=Staff,CN=Groups,DC=vexo,DC=test";

using TextAttrs = std::vector<std::pair<std::string, std::string>>;

ADObject staff(const TextAttrs& extra = {})
{
    ADObject group = userWith({{"_dn", STAFF_DN}}, "Group");
    for (const auto& [name, value] : extra)
        group[name] = value;
    return group;
}

// --- Inheritance.

TEST(GroupInherit, MergeTakesWhatTheGroupLacks)
{
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    EXPECT_TRUE(groups.hasInheritableAttrs());
    struct Row {
        TextAttrs target;
        Attrs source;
        bool complete;
        const char* unixName;
        const char* gid;
    };
    const std::vector<Row> rows = {
        // The target's values stay; the farther level fills the gaps.
        {{{"_Gid", "10"}}, {{"_Gid", "20"}, {"_UnixName", "far"}, {"_Required", "1"}}, true, "far", "10"},
        {{}, {{"_Gid", "20"}, {"_UnixName", "far"}, {"_Required", "1"}}, true, "far", "20"},
        // Neither has "_Required".
        {{{"_UnixName", "near"}}, {{"_Gid", "20"}}, false, "near", "20"},
        {{}, {}, false, "", ""},
    };
    for (const Row& row : rows) {
        ADObject target = staff(row.target);
        ADObject source = userWith(row.source, nullptr);
        EXPECT_EQ(groups.mergeInheritableAttrs(target, source), row.complete);
        EXPECT_EQ(valueOf(target, "_UnixName"), row.unixName);
        EXPECT_EQ(valueOf(target, "_Gid"), row.gid);
    }
    // A source attribute without a value counts as absent.
    ADObject target = staff({{"_UnixName", "near"}, {"_Required", "1"}});
    ADObject source;
    source["_Gid"] = ADValues{};
    EXPECT_FALSE(groups.mergeInheritableAttrs(target, source));
    EXPECT_FALSE(target.attributeExists("_Gid", true));
}

TEST(GroupInherit, TakingRecordsOnlyAtTrace)
{
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    {
        RecordCapture capture("base.objecthelper.group", Logger::TRACE);
        ADObject target = staff({{"_Gid", "10"}});
        ADObject source = userWith({{"_UnixName", "far"}, {"_Gid", "20"}, {"_depth", "2"}}, nullptr);
        groups.mergeInheritableAttrs(target, source);
        EXPECT_EQ(RecordCapture::count("Taking _UnixName (far) from depth 2"), 1U);
        EXPECT_EQ(RecordCapture::count("Taking _Gid"), 0U);
        ADObject noDepth = userWith({{"_Required", "x"}}, nullptr);
        groups.mergeInheritableAttrs(target, noDepth);
        EXPECT_EQ(RecordCapture::count("Taking _Required (x) from depth -1"), 1U);
    }
    RecordCapture capture("base.objecthelper.group", Logger::DEBUG);
    ADObject target = staff();
    ADObject source = userWith({{"_UnixName", "far"}}, nullptr);
    groups.mergeInheritableAttrs(target, source);
    EXPECT_EQ(RecordCapture::count("Taking"), 0U);
}

TEST(GroupInherit, RemovalKeepsRequired)
{
    ADObject group = staff({{"_UnixName", "a"},
                            {"_Gid", "1"},
                            {"_UnixnameOver", "TRUE"},
                            {"_MembershipOver", "TRUE"},
                            {"_OverriddenName", "b"},
                            {"_OverriddenId", "2"},
                            {"_Required", "1"},
                            {"_Members", "m"}});
    GroupObjectHelper::instance().removeInheritableAttrs(group);
    for (const char* name :
         {"_UnixName", "_Gid", "_UnixnameOver", "_MembershipOver", "_OverriddenName", "_OverriddenId"})
        EXPECT_FALSE(group.attributeExists(name, false)) << name;
    EXPECT_EQ(valueOf(group, "_Required"), "1");
    EXPECT_EQ(valueOf(group, "_Members"), "m");
}

TEST(GroupInherit, AixGroupAttributes)
{
    ExtAttrTable table;
    buildAixGroupAttrTable(table);
    EXPECT_EQ(table.cacheNames(), (std::vector<std::string>{"_Admin", "_Adms", "_Dce_export", "_Efs_ks_mode",
                                                            "_Efs_ks_access", "_Efs_ks_algo", "_Projects",
                                                            "_Registry"}));
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    ADObject target = staff({{"_UnixName", "a"}, {"_Gid", "1"}, {"_Required", "1"}, {"_Registry", "files"}});
    ADObject source = userWith({{"_Registry", "LDAP"}, {"_Admin", "true"}}, nullptr);
    // Off: the AIX names neither merge nor count.
    EXPECT_TRUE(groups.mergeInheritableAttrs(target, source));
    EXPECT_FALSE(target.attributeExists("_Admin", false));
    ScopedKey aix("aix.group.inherit.attrs", "YES");
    RecordCapture capture("base.objecthelper.group");
    EXPECT_FALSE(groups.mergeInheritableAttrs(target, source));
    EXPECT_EQ(valueOf(target, "_Registry"), "files");
    EXPECT_EQ(valueOf(target, "_Admin"), "true");
    EXPECT_EQ(RecordCapture::count("merged aix group extended attr _Registry"), 1U);
    EXPECT_EQ(RecordCapture::count("merged aix group extended attr"), 8U);
    groups.removeInheritableAttrs(target);
    EXPECT_FALSE(target.attributeExists("_Registry", false));
    EXPECT_EQ(valueOf(target, "_Required"), "1");
}

// --- Member-list ages.

class GroupMembersFresh : public ::testing::Test {
protected:
    void TearDown() override { ObjectHelper::setAllObjectsExpired(0); }
    // The cache-wide expiry is a setting file: none on the host.
    ScopedKey noSettingFiles{"kset.files.disabled", "yes"};
    static bool expired(ADObject& group, CacheOps ops, int ad)
    {
        return GroupObjectHelper::instance().expiredMembers(group, ops, ad);
    }
    static std::string ago(long seconds) { return std::to_string(static_cast<long long>(netNow()) - seconds); }
    RecordCapture capture{"base.objecthelper.group", Logger::TRACE};
};

TEST_F(GroupMembersFresh, AgeRules)
{
    struct Row {
        const char* name;
        long age;  // -1: never built
        CacheOps ops;
        bool expired;
        const char* outcome;
    };
    const std::vector<Row> rows = {
        {"first time", -1, 0, true, "Group expired members: first time (AD)"},
        {"forced first time", -1, 0x800, true, "Group expired members: user forced (AD)"},
        {"at the expire age", 3600, 0, false, nullptr},
        {"past the expire age", 3601, 0, true, "Group expired members: expired (AD)"},
        {"at the refresh age, forced", 5, 0x800, false, nullptr},
        {"past the refresh age, forced", 6, 0x800, true, "Group expired members: user forced (AD)"},
        {"past the refresh age", 6, 0, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordCapture::take();
        ADObject group = staff({{"_UnixMembershipAcquired", "1"}});
        if (row.age >= 0)
            group["_MembershipAcquired"] = ago(row.age);
        EXPECT_EQ(expired(group, row.ops, 1), row.expired);
        EXPECT_EQ(RecordCapture::count("Group expired members " + std::string(STAFF_DN) + ": acquired(AD):"), 1U);
        if (row.outcome != nullptr)
            EXPECT_EQ(RecordCapture::count(row.outcome), 1U);
        else
            EXPECT_EQ(RecordCapture::count("Group expired members: "), 0U);
    }
    // The Unix list has its own time: an old AD time plays no part in it.
    ADObject group = staff({{"_MembershipAcquired", "1"}, {"_UnixMembershipAcquired", ago(10)}});
    EXPECT_FALSE(expired(group, 0, 0));
    EXPECT_TRUE(expired(group, 0, 1));
    EXPECT_EQ(RecordCapture::count("Group expired members: expired (AD)"), 1U);
}

TEST_F(GroupMembersFresh, CutOffAndDisabledCaching)
{
    ADObject group = staff({{"_MembershipAcquired", ago(100)}, {"_UnixMembershipAcquired", ago(100)}});
    EXPECT_FALSE(expired(group, 0, 1));
    ObjectHelper::setAllObjectsExpired(netNow() - 50);
    EXPECT_TRUE(expired(group, 0, 1));
    EXPECT_EQ(RecordCapture::count("Group expired members: cachepurge (AD)"), 1U);
    ObjectHelper::setAllObjectsExpired(0);

    for (const char* key : {"agentrix.cache.expires.group.membership", "agentrix.cache.expires.group"}) {
        ScopedKey disabled(key, "-1");
        RecordCapture::take();
        EXPECT_TRUE(expired(group, 0, 1)) << key;
        EXPECT_TRUE(expired(group, 0, 0)) << key;
        EXPECT_EQ(RecordCapture::count("Group expired members: caching disabled"), 2U) << key;
    }
    // A membership key of its own wins over the group's.
    ScopedKey groupAge("agentrix.cache.expires.group", "-1");
    ScopedKey membershipAge("agentrix.cache.expires.group.membership", "1h");
    EXPECT_FALSE(expired(group, 0, 1));
}

TEST_F(GroupMembersFresh, AgeOfAFutureOrWrappedTimeStaysSigned)
{
    // Thirty-two bits of difference: a time far ahead gives a negative age,
    // never an overflow.
    const long long before = netNow();
    ADObject group = staff({{"_MembershipAcquired", std::to_string(before + 100)}});
    EXPECT_FALSE(expired(group, 0x800, 1));
    const long long after = netNow();
    // The check reads the clock between the two readings here: -100 unless a
    // second passed in between.
    std::size_t ages = 0;
    for (long long now = before; now <= after; ++now)
        ages += RecordCapture::count("age(AD):" + std::to_string(now - before - 100) + " ");
    EXPECT_EQ(ages, 1U);
}

TEST_F(GroupMembersFresh, RefreshVerdicts)
{
    auto check = [](ADObject& group, int ad) { return GroupObjectHelper::_chkMemberRefresh(group, 0, ad); };
    ADObject partial = userWith({{"_dn", STAFF_DN}, {"_FakeObject", "TRUE"}}, nullptr);
    EXPECT_EQ(check(partial, 1), 1);
    EXPECT_EQ(RecordCapture::count("ChkMemberRefresh CN=Staff,CN=Groups,DC=vexo,DC=test: Partial object"), 1U);

    ADObject fake = staff({{"_FakeObject", "TRUE"}});
    EXPECT_EQ(check(fake, 1), 0);
    EXPECT_EQ(RecordCapture::count(": Fake object"), 1U);

    ADObject overridden = staff({{"_MembershipOver", "TRUE"}, {"_Members", "a"}});
    EXPECT_EQ(check(overridden, 0), 0);
    EXPECT_EQ(RecordCapture::count(": overridden"), 1U);
    EXPECT_EQ(check(overridden, 1), 1);  // the AD list is still checked
    EXPECT_EQ(RecordCapture::count(": no members (AD)"), 1U);

    ADObject stale = staff({{"_ExpandedADMembers", "S-1-5-21-1-2-3-1001"}, {"_MembershipAcquired", ago(4000)}});
    EXPECT_EQ(check(stale, 1), 2);
    EXPECT_EQ(RecordCapture::count("ChkMemberRefresh CN=Staff,CN=Groups,DC=vexo,DC=test: expired (AD)"), 1U);

    ADObject fresh = staff({{"_MembershipAcquired", ago(10)}});
    fresh["_ExpandedADMembers"] = ADValues{"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1002"};
    EXPECT_EQ(check(fresh, 1), 0);
    EXPECT_EQ(RecordCapture::count(": up to date (2 AD members)"), 1U);
    // An empty list is a list.
    ADObject empty = staff({{"_UnixMembershipAcquired", ago(10)}});
    empty["_Members"] = ADValues{};
    EXPECT_EQ(check(empty, 0), 0);
    EXPECT_EQ(RecordCapture::count(": up to date (0 UNIX members)"), 1U);

    ADObject noDN = userWith({}, "Group");
    EXPECT_THROW(check(noDN, 1), SystemException);
}

TEST_F(GroupMembersFresh, SubGroupCheckEarlyAnswers)
{
    AgentScope scope;
    {
        ScopedKey off("agentrix.group.membership.subgroup.usncheck", "false");
        ADObject group = staff({{"_SubGroups", "x"}, {"_Members", "y"}});
        EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(group, 0));
        EXPECT_EQ(RecordCapture::count("sub group USN check is turned off."), 1U);
    }
    ADObject noMembers = staff({{"_SubGroups", "x"}});
    EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(noMembers, 0));
    EXPECT_EQ(RecordCapture::count("group CN=Staff,CN=Groups,DC=vexo,DC=test has not fetched group members or sub "
                                   "groups yet, need refetch."),
              1U);
    ADObject noSubGroups = staff({{"_Members", "y"}});
    EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(noSubGroups, 0x200));
    EXPECT_EQ(RecordCapture::count("has not expanded sub groups yet, need refetch."), 1U);

    // Directory members only: the Unix list is not needed; a sub-group the
    // cache does not hold ends the check before any search.
    ADObject group = staff({{"_SubGroups", "CN=Sub,CN=Groups,DC=vexo,DC=test"}});
    EXPECT_TRUE(GroupObjectHelper::subGroupsNeedRefresh(group, 0x200));
    EXPECT_EQ(RecordCapture::count("subGroupsNeedRefresh group CN=Staff,CN=Groups,DC=vexo,DC=test and its 1 sub "
                                   "group(s)"),
              1U);
    EXPECT_EQ(RecordCapture::count("group CN=Staff,CN=Groups,DC=vexo,DC=test sub group "
                                   "CN=Sub,CN=Groups,DC=vexo,DC=test not in cache, need refetch."),
              1U);
    EXPECT_EQ(RecordCapture::count("subGroupsNeedRefresh filter"), 0U);
}

TEST_F(GroupMembersFresh, StampingRebuiltLists)
{
    DBStore store;
    VexoCache cache(&store);  // never opened: the write is a no-op
    for (const bool unixUpdated : {false, true}) {
        RecordCapture::take();
        ADObject group = staff();
        const long long before = netNow();
        GroupObjectHelper::updateGroupMembersAttr(group, cache, unixUpdated);
        EXPECT_GE(std::stoll(valueOf(group, "_MembershipAcquired")), before);
        EXPECT_EQ(group.attributeExists("_UnixMembershipAcquired", false), unixUpdated);
        const std::string text = "updateGroupMembersAttr CN=Staff,CN=Groups,DC=vexo,DC=test: AD Acquired=" +
                                 valueOf(group, "_MembershipAcquired") + " UNIX Acquired:" +
                                 (unixUpdated ? valueOf(group, "_UnixMembershipAcquired") : "0") +
                                 "  UnixUpdated=" + (unixUpdated ? "yes" : "no");
        EXPECT_EQ(RecordCapture::count(text), 1U) << text;
    }
}

// --- Primary-group members.

class PrimaryGroup : public ::testing::Test {
protected:
    // The pages a search reads at once are served from the cache's page
    // markers: a cache of the test's own.
    void SetUp() override
    {
        NoCacheMode::reset();
        cache.setObjectHelper(&scope.helpers.ad);
        cache.open(dir.path() + "/dc.cache", 1);
        ASSERT_FALSE(cache.isDisabled());
        scope.agent.dcCache = &cache;
        binding = std::make_unique<PagedTestBinding>(&scope.agent, directory, "VEXO.TEST");
    }
    // Users p1..pN with primaryGroupID token; even ones without a Unix name.
    void users(int count, const std::string& token = "1120")
    {
        std::vector<std::string> dns;
        for (int i = 1; i <= count; ++i) {
            const std::string dn = "CN=P" + std::to_string(i) + ",CN=Users,DC=vexo,DC=test";
            DirAttributes attrs = {{"objectCategory", {"CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test"}},
                                   {"_SID", {"S-1-5-21-1-2-3-" + std::to_string(1100 + i)}},
                                   {"primaryGroupID", {token}}};
            if (i % 2 == 1)
                attrs["_UnixName"] = {"p" + std::to_string(i)};
            directory->put(Guid(std::string(30, '0') + (i < 10 ? "0" : "") + std::to_string(i)), dn, attrs);
            dns.push_back(dn);
        }
        directory->listFor("(primaryGroupID=" + token + ")", dns);
    }
    static ADObject group(const std::string& token = "1120") { return staff({{"primaryGroupToken", token}}); }

    void TearDown() override { NoCacheMode::set(); }

    ScratchDir dir{"primary"};
    DBStore store;
    VexoCache cache{&store};
    AgentScope scope;
    std::shared_ptr<Directory> directory = std::make_shared<Directory>();
    std::unique_ptr<ADCacheBinding> binding;
    RecordCapture capture{"base.objecthelper.group"};
};

TEST_F(PrimaryGroup, PagesOfUsers)
{
    users(5);
    ScopedKey pageSize("agentrix.paged.search.max", "2");
    ADObject g = group();
    ADAttribute members("_Members");
    addPrimaryGroupUsers(binding.get(), g, members, 0);
    EXPECT_EQ(directory->calls("pagedSearch").size(), 3U);
    EXPECT_EQ(g["_ExpandedADMembers"].m_values,
              (ADValues{"S-1-5-21-1-2-3-1101", "S-1-5-21-1-2-3-1102", "S-1-5-21-1-2-3-1103", "S-1-5-21-1-2-3-1104",
                        "S-1-5-21-1-2-3-1105"}));
    EXPECT_EQ(members.m_values, (ADValues{"p1", "p3", "p5"}));
    EXPECT_EQ(g["_MembersDN"].m_values,
              (ADValues{"cn=p1,cn=users,dc=vexo,dc=test", "cn=p3,cn=users,dc=vexo,dc=test",
                        "cn=p5,cn=users,dc=vexo,dc=test"}));
    EXPECT_EQ(RecordCapture::count("Finding users that have CN=Staff,CN=Groups,DC=vexo,DC=test as their primary "
                                   "group, token 1120"),
              1U);
    EXPECT_EQ(RecordCapture::count("adding AD member CN=P2,CN=Users,DC=vexo,DC=test of primary group"), 1U);
    EXPECT_EQ(RecordCapture::count("adding unix member p3 because of primary group"), 1U);
}

TEST_F(PrimaryGroup, PageSizeBelowOneOrEmptyIsTheDefault)
{
    int token = 1130;
    for (const char* size : {"", "0", "-4", "many"}) {
        SCOPED_TRACE(size);
        // A token of its own: no page marker of an earlier row answers.
        users(3, std::to_string(++token));
        ScopedKey pageSize("agentrix.paged.search.max", size);
        directory->forgetCalls();
        ADObject g = group(std::to_string(token));
        ADAttribute members("_Members");
        addPrimaryGroupUsers(binding.get(), g, members, 0x200);
        // One page of up to 100 ends the search (a size below one would
        // never end it).
        ASSERT_EQ(directory->calls("pagedSearch").size(), 1U);
        EXPECT_EQ(g["_ExpandedADMembers"].size(), 3U);
    }
}

TEST_F(PrimaryGroup, UsersWithoutUnixNameAndOverriddenNames)
{
    const std::string dn = "CN=P1,CN=Users,DC=vexo,DC=test";
    directory->put(Guid("000000000000000000000000000000a1"), dn,
                   {{"objectCategory", {"CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test"}},
                    {"_SID", {"S-1-5-21-1-2-3-1101"}},
                    {"_UnixName", {"p1"}},
                    {"_UnixnameOver", {"true"}}});
    const std::string plain = "CN=P2,CN=Users,DC=vexo,DC=test";
    directory->put(Guid("000000000000000000000000000000a2"), plain,
                   {{"objectCategory", {"CN=Person,CN=Schema,CN=Configuration,DC=vexo,DC=test"}},
                    {"_SID", {"S-1-5-21-1-2-3-1102"}}});
    directory->listFor("(primaryGroupID=1120)", {dn, plain});
    ADObject g = group();
    ADAttribute members("_Members");
    addPrimaryGroupUsers(binding.get(), g, members, 0);
    EXPECT_EQ(g["_ExpandedADMembers"].size(), 2U);
    EXPECT_EQ(members.m_values, ADValues{"p1"});
    EXPECT_EQ(g["_MembersOvrd"].m_values, ADValues{""});

    // A group without a token searches nothing.
    directory->forgetCalls();
    ADObject noToken = staff();
    addPrimaryGroupUsers(binding.get(), noToken, members, 0);
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
    EXPECT_FALSE(noToken.attributeExists("_ExpandedADMembers", false));
}

TEST_F(PrimaryGroup, FailureEndsTheSearch)
{
    users(2);
    directory->fail("pagedSearch", Failure::ldap(51));
    ADObject g = group();
    ADAttribute members("_Members");
    EXPECT_NO_THROW(addPrimaryGroupUsers(binding.get(), g, members, 0));
    EXPECT_EQ(RecordCapture::count("Problems finding user's that have group CN=Staff,CN=Groups,DC=vexo,DC=test as "
                                   "their primary group"),
              1U);
}

}  // namespace
}  // namespace vexo::test
