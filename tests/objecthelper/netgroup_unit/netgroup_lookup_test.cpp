// Netgroups built from directory groups, the lookup by name and by triple,
// and the expansion of member netgroups, over the recording zone schema and
// a table-answering agent.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/netgroup_unit/netgroup_support.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

constexpr int SERVER_DOWN = -1;

TEST(NetgroupBuild, MakeNetgroupFromAGroup)
{
    NetgroupWorld world;
    world.group({"Admins@CORP"}, {"u1", "u2"}, {"c1"});
    CapturedLog log;
    ADObject made = makeNetgroup("Admins@CORP", CACHE_OPS_DEFAULT);
    const std::vector<std::string> lines = CapturedLog::take();
    EXPECT_EQ(attr(made, "_dn"), "CN=admins-at-corp,CN=netgroup,CN=NisMaps,CN=Admins,OU=corp,DC=vexo,DC=test");
    EXPECT_EQ(attr(made, "_ngrName"), "admins-at-corp");
    EXPECT_EQ(attr(made, "cn"), "admins-at-corp");
    EXPECT_EQ(attr(made, "_ngrTriples"), "(-,u1,)|(-,u2,)|(c1,-,)");
    EXPECT_EQ(attr(made, "sAMAccountName"), "Admins@CORP");
    EXPECT_EQ(attr(made, "_FakeObject"), "TRUE");
    EXPECT_EQ(attr(made, "_server"), "dc1.vexo.test");
    EXPECT_EQ(attr(made, "objectCategory"), "CN=NisNetgroup,CN=Schema,CN=Configuration,VEXO.TEST");
    EXPECT_FALSE(made.getGuid().isNull());
    EXPECT_NE(makeNetgroup("Admins@CORP", CACHE_OPS_DEFAULT).getGuid(), made.getGuid());
    EXPECT_EQ(CapturedLog::count(lines, "Created netgroup admins-at-corp with 3 members"), 1);
    EXPECT_EQ(CapturedLog::count(lines, "contains both users and hosts which is unusual"), 1);
}

TEST(NetgroupBuild, MissingGroupIsNotListed)
{
    NetgroupWorld world;
    try {
        makeNetgroup("nosuch@CORP", CACHE_OPS_DEFAULT);
        ADD_FAILURE() << "no exception";
    } catch (const NotFoundException& e) {
        EXPECT_EQ(e.rc(), 1);
        EXPECT_NE(std::string(e.what()).find("No such group nosuch@CORP"), std::string::npos) << e.what();
    }
    CapturedLog log;
    ADObject entry("CN=ngr-x,CN=netgroup,CN=NisMaps,CN=z,DC=vexo,DC=test");
    entry["_ngrName"] = "x";
    entry["_ngrMemberGroups"] = "ng9";
    entry["_ngrADGroups"] = "nosuch@CORP";
    createADNetgroups(entry, CACHE_OPS_DEFAULT);
    EXPECT_EQ(attr(entry, "_ngrMemberGroups"), "ng9");
    EXPECT_EQ(CapturedLog::count(CapturedLog::take(), "Can't create netgroup from AD group nosuch@CORP: "), 1);
}

TEST(NetgroupBuild, TwoSpellingsOneMemberNetgroup)
{
    NetgroupWorld world;
    world.group({"Admins@CORP", "admins@corp"}, {"u1"}, {});
    ADObject entry("CN=ngr-x,CN=netgroup,CN=NisMaps,CN=z,DC=vexo,DC=test");
    entry["_ngrADGroups"] = ADValues{"Admins@CORP", "admins@corp"};
    entry["_ngrMemberGroups"] = "zz";
    createADNetgroups(entry, CACHE_OPS_DEFAULT);
    EXPECT_EQ(attr(entry, "_ngrMemberGroups"), "admins-at-corp|zz");
}

TEST(NetgroupLookup, CacheOnlyAsksNothing)
{
    NetgroupWorld world;
    world.entry("ng1", "(h1,u1,d1)");
    EXPECT_FALSE(NetgroupObjectHelper::instance().findNetgroupByName("ng1", 83));
    EXPECT_TRUE(world.level.schema->filters.empty());
    EXPECT_TRUE(NetgroupObjectHelper::instance().findNetgroupByName("ng1", 0x1));
    EXPECT_EQ(world.level.schema->filters.size(), 1U);
}

TEST(NetgroupLookup, NameComparedByteForByte)
{
    NetgroupWorld world;
    world.entry("NG1", "(h1,u1,d1)");
    NetgroupObjectHelper& helper = NetgroupObjectHelper::instance();
    EXPECT_FALSE(helper.findNetgroupByName("ng1", 0));
    EXPECT_EQ(world.level.schema->filters.size(), 1U) << "the directory was asked";
    ADObject found = helper.findNetgroupByName("NG1", 0);
    EXPECT_EQ(attr(found, "_ngrTriples"), "(h1,u1,d1)");
}

TEST(NetgroupLookup, FailedSearchesAnswerNothing)
{
    NetgroupWorld world;
    world.entry("ng1", "(h1,u1,d1)");
    NetgroupObjectHelper& helper = NetgroupObjectHelper::instance();
    for (int rc : {SERVER_DOWN, 1}) {
        world.level.schema->failure = [rc] { throw LDAPException(__FILE__, __LINE__, "search failed", rc); };
        EXPECT_FALSE(helper.findNetgroupByName("ng1", 0x3)) << rc;
    }
    // By triple: an unreachable directory is an empty answer, another
    // failure is raised.
    world.level.schema->failure = [] { throw LDAPException(__FILE__, __LINE__, "down", SERVER_DOWN); };
    ADObjectList none = helper.findNetgroupsByTriple("", "(h1,u1,d1)", 0x7);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    world.level.schema->failure = [] { throw LDAPException(__FILE__, __LINE__, "refused", 53); };
    EXPECT_THROW(helper.findNetgroupsByTriple("", "(h1,u1,d1)", 0x7), LDAPException);
}

// Only a search that answered cleanly without the name leaves a negative
// entry: a failure of any kind proves nothing about the netgroup.
TEST(NetgroupLookup, OnlyACleanMissIsRemembered)
{
    struct Row {
        const char* name;
        std::function<void()> failure;
        bool remembered;
    };
    const Row rows[] = {
        {"clean miss", nullptr, true},
        {"server down", [] { throw LDAPException(__FILE__, __LINE__, "server down", SERVER_DOWN); }, false},
        {"time limit", [] { throw LDAPException(__FILE__, __LINE__, "time limit exceeded", 3); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NetgroupWorld world;
        ScriptedCacheBinding binding(&world.agent);
        world.agent.cacheBinding = &binding;
        world.agent.connected = true;
        world.entry("ng1", "(h1,u1,d1)");
        world.level.schema->failure = row.failure;
        ADObject answer = NetgroupObjectHelper::instance().findNetgroupByName("ng9", 0x3);
        if (row.remembered) {
            ASSERT_FALSE(isEmptyObject(answer));
            EXPECT_TRUE(answer.attributeExists("_negativeResponse", false));
            EXPECT_EQ(attr(answer, "_ngrName"), "ng9");
        } else {
            EXPECT_TRUE(isEmptyObject(answer));
        }
        EXPECT_EQ(world.level.schema->filters.size(), 1U);
    }
}

// A host whose zones could not be loaded has no schema to search: the
// name is not found, and the lookup raises nothing.
TEST(NetgroupLookup, NoZoneSchemaFindsNothing)
{
    NetgroupWorld world;
    {
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), nullptr}};
    }
    ADObject found;
    EXPECT_NO_THROW(found = NetgroupObjectHelper::instance().findNetgroupByName("ng1", 0x4));
    EXPECT_TRUE(isEmptyObject(found));
}

TEST(NetgroupLookup, ByTripleSearchesTheTriplesCaseIgnored)
{
    NetgroupWorld world;
    world.entry("ng1", "(h1,u1,d1) ng2");
    world.entry("ng3", "(h3,-,)");
    ADObjectList found = NetgroupObjectHelper::instance().findNetgroupsByTriple("", "(H1,u1,d1)", 0x7);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ(attr(found->front(), "_ngrName"), "ng1");
    ASSERT_FALSE(world.level.schema->filters.empty());
    EXPECT_NE(world.level.schema->filters.back().find("\\28h1,u1,d1\\29"), std::string::npos)
        << world.level.schema->filters.back();
}

TEST(NetgroupExpand, CycleStopsAtTheFirstParent)
{
    NetgroupWorld world;
    ADObject ng1 = world.entry("ng1", "(h1,u1,d1) ng2 ng3");
    ADObject ng2 = world.entry("ng2", "(h2,u2,d2) ng1");
    ADObject ng3 = world.entry("ng3", "(h3,-,) (h3,-,)");
    CapturedLog log;
    std::list<std::string> visited;
    expandTriples(ng1, visited, 0);
    EXPECT_EQ(attr(ng1, "_ngrAllTriples"), "(h1,u1,d1)|(h2,u2,d2)|(h3,-,)");
    EXPECT_EQ(attr(ng2, "_ngrAllTriples"), "(h2,u2,d2)");
    EXPECT_EQ(attr(ng3, "_ngrAllTriples"), "(h3,-,)");
    EXPECT_EQ(visited.size(), 3U);
    EXPECT_EQ(CapturedLog::count(CapturedLog::take(),
                                 "Netgroup ng1 has 1 triples and 3 total triples from 2 subgroups"),
              1);
}

TEST(NetgroupExpand, UnmappedMemberIsSkipped)
{
    NetgroupWorld world;
    world.entry("ng1", "(h1,u1,d1)");
    ADObject missing = world.entry("ngmissing", "(hm,um,dm) nosuch ng1");
    CapturedLog log;
    std::list<std::string> visited;
    expandTriples(missing, visited, 0);
    EXPECT_EQ(attr(missing, "_ngrAllTriples"), "(h1,u1,d1)|(hm,um,dm)");
    EXPECT_EQ(CapturedLog::count(CapturedLog::take(), "Unmapped member netgroup nosuch found in ngmissing"), 1);
}

}  // namespace
}  // namespace vexo::test
