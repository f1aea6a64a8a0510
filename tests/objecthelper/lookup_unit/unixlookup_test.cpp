// The generic lookups by Unix id, Unix name and canonical name.
#include <gtest/gtest.h>

#include "tests/objecthelper/lookup_unit/lookup_fixture.h"

namespace vexo::test {
namespace {

const auto* const noIndexFiles = ::testing::AddGlobalTestEnvironment(new NoIndexFiles);

TEST(UnixLookup, IndexHitIsAnsweredWithoutAskingTheZones)
{
    LookupScope scope;
    TableHelper helper("Person");
    helper.ids[1001] = guidOf(1);
    ADObject cached = scope.cache(guidOf(1), unixUser("alice", "1001"));
    ADObject found = helper.findByUnixID(1001, CACHE_OPS_DEFAULT);
    EXPECT_EQ(found, cached);
    EXPECT_TRUE(scope.schema->questions.empty());
    ASSERT_EQ(scope.agent.finds.size(), 1u);
    EXPECT_EQ(scope.agent.finds[0].first, "<GUID=" + guidOf(1).toHex() + ">");
    EXPECT_EQ(scope.agent.finds[0].second, CACHE_OPS_DEFAULT);
}

TEST(UnixLookup, WithoutReadBitTheIndexIsNotUsed)
{
    LookupScope scope;
    TableHelper helper("Person");
    helper.ids[1001] = guidOf(1);
    scope.cache(guidOf(1), unixUser("alice", "1001"));
    scope.schema->byId[1001] = unixUser("alice", "1001");
    ADObject found = helper.findByUnixID(1001, CACHE_OPS_WRITE);
    EXPECT_EQ(valueOf(found, "_UnixName"), "alice");
    EXPECT_TRUE(scope.agent.finds.empty());
}

TEST(UnixLookup, CachedNameDifferingInCaseAsksTheZones)
{
    LookupScope scope;
    TableHelper helper("Person");
    helper.names["alice"] = guidOf(1);
    scope.cache(guidOf(1), unixUser("Alice", "1001"));
    ADObject zoneUser = unixUser("alice", "1001");
    scope.schema->byName["alice"] = zoneUser;
    EXPECT_EQ(helper.findByUnixName("alice", CACHE_OPS_DEFAULT), zoneUser);
    EXPECT_EQ(scope.schema->questions, (std::vector<std::string>{"name alice"}));
}

TEST(UnixLookup, ObjectWithAnotherUidIsRejectedAndTheNextLevelAsked)
{
    LookupScope scope;
    auto second = std::make_shared<LookupSchema>();
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels.push_back(ZoneLevel{noObject(), second});
    }
    TableHelper helper("Person");
    scope.schema->byId[1001] = unixUser("bob", "2002");
    ADObject right = unixUser("alice", "1001");
    second->byId[1001] = right;
    RecordCapture capture("base.objecthelper");
    EXPECT_EQ(helper.findByUnixID(1001, CACHE_OPS_DEFAULT), right);
    EXPECT_EQ(RecordCapture::count("bob's UID/GID 1001 was changed to 2002, therefore reject Person"), 1u);

    second->byId.clear();
    ADObject none = helper.findByUnixID(1001, CACHE_OPS_DEFAULT);
    ASSERT_TRUE(none);
    EXPECT_FALSE(hasObject(none));
}

TEST(UnixLookup, GroupIdIsCheckedAgainstGid)
{
    LookupScope scope;
    TableHelper helper("Group");
    ADObject group = userWith({{"_UnixName", "staff"}, {"_Gid", "50"}}, "Group");
    scope.schema->byId[50] = group;
    EXPECT_EQ(helper.findByUnixID(50, CACHE_OPS_DEFAULT), group);
}

TEST(UnixLookup, IdWithOverrideNameIsSearchedByNameThenByDirectoryName)
{
    LookupScope scope;
    TableHelper helper("Person");
    scriptedOverrides().passwdById[1001] = "ally";
    RecordCapture capture("base.objecthelper");
    ADObject byName = unixUser("ally", "1001");
    scope.schema->byName["ally"] = byName;
    EXPECT_EQ(helper.findByUnixID(1001, CACHE_OPS_DEFAULT), byName);
    EXPECT_EQ(scope.schema->questions, (std::vector<std::string>{"name ally"}));
    EXPECT_EQ(RecordCapture::count("Object with id 1001 has an override name of 'ally'"), 1u);

    // Nothing in the zones: the directory name with the fall-back flags 7.
    scope.schema->byName.clear();
    ADObject principal = unixUser("ally", "1001");
    scope.agent.principalAnswers["ally"] = principal;
    EXPECT_EQ(helper.findByUnixID(1001, CACHE_OPS_READ), principal);
    EXPECT_EQ(scope.agent.principals, (std::vector<std::string>{"ally"}));
}

// A group's fall-back is the group helper's lookup by directory name
// (flags 7), reached through its hook; without the hook there is none.
TEST(UnixLookup, GroupOverrideNameFallsBackToTheGroupLookupByDirectoryName)
{
    LookupScope scope;
    TableHelper helper("Group");
    scriptedOverrides().group["staff"] = "vx-staff";
    scriptedOverrides().groupById[50] = "vx-staff";
    ADObject group = userWith({{"_dn", "CN=vx-staff,OU=vexo,DC=vexo,DC=test"},
                               {"sAMAccountName", "vx-staff"},
                               {"_UnixName", "staff"},
                               {"_Gid", "50"}},
                              "Group");
    scope.agent.bindings["VEXO.TEST"] = nullptr;
    scope.agent.byAttr["vx-staff"] = group;
    EXPECT_EQ(helper.findByUnixName("staff", CACHE_OPS_READ), group);
    EXPECT_EQ(helper.findByUnixID(50, CACHE_OPS_READ), group);
    const auto searched = [&scope] {
        std::vector<std::string> what;
        for (const auto& search : scope.agent.attrSearches)
            what.push_back(search.what);
        return what;
    };
    EXPECT_EQ(searched(), (std::vector<std::string>{"Group:sAMAccountName=vx-staff", "Group:sAMAccountName=vx-staff"}));
    EXPECT_EQ(scope.schema->questions, (std::vector<std::string>{"name vx-staff", "name vx-staff"}));

    const GroupADNameLookup installed = groupADNameLookup();
    ASSERT_NE(installed, nullptr);
    setGroupADNameLookup(nullptr);
    ADObject none = helper.findByUnixName("staff", CACHE_OPS_READ);
    setGroupADNameLookup(installed);
    EXPECT_FALSE(hasObject(none));
    EXPECT_EQ(searched().size(), 2u);
}

TEST(UnixLookup, OverrideChainAnswersEmptyWithTheRecursionWarning)
{
    LookupScope scope;
    TableHelper helper("Person");
    scriptedOverrides().passwd = {{"first", "second"}, {"second", "third"}};
    RecordCapture capture("base.objecthelper");
    ADObject found = helper.findByUnixName("first", CACHE_OPS_DEFAULT);
    EXPECT_FALSE(hasObject(found));
    EXPECT_TRUE(scope.schema->questions.empty());
    EXPECT_EQ(RecordCapture::count("Recursion detected in passwd/group override file: third and second. Use "
                                   "samAccoutNames to guarantee uniqueness"),
              1u);
}

TEST(UnixLookup, DisallowedNameAsksNoSchema)
{
    LookupScope scope;
    TableHelper helper("Person");
    scriptedOverrides().passwd = {{"root", ""}};
    RecordCapture capture("base.objecthelper");
    EXPECT_FALSE(hasObject(helper.findByUnixName("root", CACHE_OPS_DEFAULT)));
    EXPECT_TRUE(scope.schema->questions.empty());
    EXPECT_EQ(RecordCapture::count("User/Group 'root' is disallowed based on an override"), 1u);
}

TEST(UnixLookup, RenamedObjectIsRejectedUnlessItsOverriddenNameMatches)
{
    LookupScope scope;
    TableHelper helper("Person");
    ADObject renamed = unixUser("carol", "1003");
    renamed["_UnixnameOver"] = "TRUE";
    renamed["_OverriddenName"] = "dave";
    scope.schema->byName["erin"] = renamed;
    RecordCapture capture("base.objecthelper");
    EXPECT_FALSE(hasObject(helper.findByUnixName("erin", CACHE_OPS_DEFAULT)));
    EXPECT_EQ(RecordCapture::count("Unix name erin was changed to carol, therefore reject Person"), 1u);

    renamed["_OverriddenName"] = "erin";
    EXPECT_EQ(helper.findByUnixName("erin", CACHE_OPS_DEFAULT), renamed);
    EXPECT_EQ(RecordCapture::count("Unix Person name erin was changed to carol, matches override erin, do not reject"),
              1u);
}

TEST(UnixLookup, UnreachableDirectoryAnswersTheIndexedCopy)
{
    LookupScope scope;
    TableHelper helper("Person");
    helper.ids[1001] = guidOf(1);
    helper.names["alice"] = guidOf(1);
    // The first read (caller's flags) misses; the disconnected read answers.
    scope.schema->failure = serverDown;
    RecordCapture capture("base.objecthelper");
    EXPECT_THROW(helper.findByUnixID(1001, CACHE_OPS_DEFAULT), LDAPException);

    // The copy is answered only to the cache-only read.
    ADObject cached = scope.cache(guidOf(1), unixUser("alice", "1001"));
    scope.agent.cacheOnlyAnswers = true;
    ADObject found = helper.findByUnixID(1001, CACHE_OPS_DEFAULT);
    EXPECT_EQ(found, cached);

    // A negative cached copy is no answer: the failure is raised.
    cached["_negativeResponse"] = true;
    EXPECT_THROW(helper.findByUnixName("alice", CACHE_OPS_DEFAULT), LDAPException);
}

TEST(UnixLookup, DisconnectedReadUsesTheFlags0x51)
{
    LookupScope scope;
    TableHelper helper("Person");
    helper.names["alice"] = guidOf(1);
    // The cached copy's name differs, so the first read does not answer.
    scope.cache(guidOf(1), unixUser("Alice", "1001"));
    scope.schema->failure = serverDown;
    RecordCapture capture("base.objecthelper");
    ADObject found = helper.findByUnixName("alice", CACHE_OPS_DEFAULT);
    ASSERT_TRUE(hasObject(found));
    ASSERT_EQ(scope.agent.finds.size(), 2u);
    EXPECT_EQ(scope.agent.finds[1].second, 0x51u);
    EXPECT_EQ(RecordCapture::count("Disconnected, return the object 'alice' <GUID=" + guidOf(1).toHex() + "> in cache"),
              1u);
}

TEST(UnixLookup, FailingLevelIsSkippedAndAllFailingIsRaised)
{
    LookupScope scope;
    auto second = std::make_shared<LookupSchema>();
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels.push_back(ZoneLevel{noObject(), second});
    }
    TableHelper helper("Person");
    scope.schema->failure = timeLimit;
    ADObject right = unixUser("alice", "1001");
    second->byId[1001] = right;
    second->byName["alice"] = right;
    EXPECT_EQ(helper.findByUnixID(1001, CACHE_OPS_DEFAULT), right);
    EXPECT_EQ(helper.findByUnixName("alice", CACHE_OPS_DEFAULT), right);

    // Every level fails: a time limit must not read as "no such user".
    second->failure = timeLimit;
    EXPECT_THROW(helper.findByUnixID(1001, CACHE_OPS_DEFAULT), LDAPException);
    EXPECT_THROW(helper.findByUnixName("alice", CACHE_OPS_DEFAULT), LDAPException);
}

TEST(UnixLookup, HelperWithoutIdLookupAnswersEmpty)
{
    LookupScope scope;
    TableHelper helper("Person");
    helper.withLookUp = false;
    ADObject found = helper.findByUnixID(1, CACHE_OPS_DEFAULT);
    ASSERT_TRUE(found);
    EXPECT_FALSE(hasObject(found));
    EXPECT_TRUE(scope.schema->questions.empty());
}

TEST(UnixLookup, MalformedCanonicalNamesAskNothing)
{
    LookupScope scope;
    RecordCapture capture("base.objecthelper");
    for (const char* name : {"abc", "/a.b", "a/b.c"}) {
        ADObject found = ObjectHelper::findByCanonicalName(name, "Person", CACHE_OPS_DEFAULT, nullptr);
        ASSERT_TRUE(found) << name;
        EXPECT_FALSE(hasObject(found)) << name;
    }
    EXPECT_EQ(RecordCapture::count("'abc' is not a canonical name"), 1u);
    EXPECT_EQ(RecordCapture::count("'/a.b' is not a canonical name"), 1u);
    EXPECT_EQ(RecordCapture::count("'a/b.c' is not a canonical name (2)"), 1u);
    EXPECT_TRUE(scope.binding.fetches.empty());
}

TEST(UnixLookup, CanonicalMissStoresANegativeEntryOnlyWithReadAndWrite)
{
    LookupScope scope;
    ADObject stored = ObjectHelper::findByCanonicalName("vexo.test/Users/x", "Person", 3, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(isNegativeEntry(stored));
    EXPECT_EQ(valueOf(stored, "canonicalName"), "vexo.test/Users/x");

    ADObject plain = ObjectHelper::findByCanonicalName("vexo.test/Users/x", "Person", 1, nullptr);
    EXPECT_FALSE(hasObject(plain));
}

TEST(UnixLookup, CanonicalWithoutAgentAnswersEmpty)
{
    ADObject found = ObjectHelper::findByCanonicalName("vexo.test/Users/x", "Person", 3, nullptr);
    ASSERT_TRUE(found);
    EXPECT_FALSE(hasObject(found));
}

}  // namespace
}  // namespace vexo::test
