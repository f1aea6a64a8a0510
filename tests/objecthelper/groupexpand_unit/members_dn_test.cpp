// A group read by DN with usable lists, and the computers among a group's
// members: host names, nested groups and cycles, made-up groups, other
// domains and lookups that fail.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "discovery/netstate.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/group_expand.h"
#include "tests/objecthelper/doubles/member_ext_schema.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"

namespace vexo::test {
namespace {

const std::string STAFF_DN = "CN=vx-staff,OU=vexo,DC=vexo,DC=test";
const std::string USER_DN = "CN=vx-u1,OU=vexo,DC=vexo,DC=test";

class GroupMembersDN : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.user(11, USER_DN, "u1", {{"uidNumber", {"2001"}}});
        world.group(1, STAFF_DN, {ExpandWorld::value(11, USER_DN)});
        world.directory->listFor(ExpandWorld::dnFilter({USER_DN}, true), {});
    }
    std::size_t records(const std::string& text) { return RecordCapture::count(text); }

    ExpandWorld world;
    RecordCapture capture{"base.objecthelper.group"};
};

TEST_F(GroupMembersDN, GroupInAnyCaseWithFreshLists)
{
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    ScopedSchemaLevel level(schema);
    std::vector<bool> bulk;
    schema->onRefreshAsked = [&bulk] { bulk.push_back(NetworkState::threadContext().inBulkFetch); };
    const std::string mixed = "cn=VX-Staff,ou=vexo,DC=vexo,dc=test";
    ADObject group = fetchGroupMembersDN(mixed);
    ASSERT_TRUE(group);
    EXPECT_EQ(entryValue(group, "_dn"), STAFF_DN);
    EXPECT_EQ(world.agent.dnLookups, std::vector<std::string>{mixed});
    EXPECT_EQ(records("fetchGroupMembersDN " + toLower(STAFF_DN) + " "), 1U);
    EXPECT_EQ(records("fetchGroupMembersDN group \"" + toLower(STAFF_DN) + "\" member attribute require refresh."), 1U);
    EXPECT_EQ(ExpandWorld::values(group, "_Members"), std::vector<std::string>{"u1"});
    EXPECT_GT(std::stoll(entryValue(group, "_UnixMembershipAcquired")), 0);
    EXPECT_EQ(bulk, std::vector<bool>{true});
    EXPECT_FALSE(NetworkState::threadContext().inBulkFetch);
}

TEST_F(GroupMembersDN, FailureGivesAnEmptyHandleAndClearsTheFlag)
{
    world.agent.failDnLookups = true;
    EXPECT_FALSE(fetchGroupMembersDN(STAFF_DN));
    EXPECT_EQ(records("fetchGroupMembersDN failed to get group " + toLower(STAFF_DN) + ": lookup by DN failed"), 1U);
    EXPECT_FALSE(NetworkState::threadContext().inBulkFetch);
}

TEST_F(GroupMembersDN, UsersAndForeignPrincipals)
{
    EXPECT_FALSE(fetchGroupMembersDN(USER_DN));
    EXPECT_EQ(records("fetchGroupMembersDN " + toLower(USER_DN) + " is not a group"), 1U);

    // A SID of no foreign domain: no lookup at all.
    const std::string fsp = "CN=S-1-5-11,CN=ForeignSecurityPrincipals,DC=vexo,DC=test";
    world.agent.dnLookups.clear();
    EXPECT_FALSE(fetchGroupMembersDN(fsp));
    EXPECT_TRUE(world.agent.dnLookups.empty());
    EXPECT_TRUE(world.agent.sidLookups.empty());
    EXPECT_EQ(records("fetchGroupMembersDN group " + toLower(fsp) + " not found"), 1U);

    // A foreign domain's SID is looked up by SID.
    world.agent.foreignSids.insert("S-1-5-21-9-9-9-1200");
    world.agent.bySid["S-1-5-21-9-9-9-1200"] = world.directory->entryOf(STAFF_DN, kBindServer);
    ADObject found = fetchGroupMembersDN("CN=S-1-5-21-9-9-9-1200,CN=ForeignSecurityPrincipals,DC=vexo,DC=test");
    EXPECT_TRUE(found);
    EXPECT_EQ(records("trying fetch by sid s-1-5-21-9-9-9-1200"), 1U);
    ASSERT_EQ(world.agent.sidLookups.size(), 1U);
    EXPECT_EQ(world.agent.sidLookups[0].second, 0x7U);
}

// Computers c1 (dNSHostName with blanks), c2 (account name only), c4
// (c1's host name in other case) and user u in vx-hosts; c3 through the
// nested vx-hosts2.
class GroupComputers : public GroupMembersDN {
protected:
    void SetUp() override
    {
        computer(41, "CN=c1,OU=vexo,DC=vexo,DC=test", {{"dNSHostName", {" C1.vexolab.test \n"}}});
        computer(42, "CN=c2,OU=vexo,DC=vexo,DC=test", {});
        computer(43, "CN=c3,OU=vexo,DC=vexo,DC=test", {{"dNSHostName", {"c3.VEXOLAB.test"}}});
        computer(46, "CN=c4,OU=vexo,DC=vexo,DC=test", {{"dNSHostName", {"C1.VEXOLAB.TEST"}}});
        world.user(44, "CN=u,OU=vexo,DC=vexo,DC=test", "u");
    }
    void computer(int n, const std::string& dn, DirAttributes extra)
    {
        extra["objectCategory"] = {COMPUTER_CATEGORY};
        extra["_SID"] = {ExpandWorld::sidOf(n)};
        extra["sAMAccountName"] = {firstRDNValue(dn) + "$"};
        world.directory->put(Guid(hex32(n)), dn, extra);
    }
    // A computer search as getComputerObjects asks it.
    void computersFor(const std::vector<int>& ns, const std::vector<std::string>& dns)
    {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < ns.size(); ++i)
            values.push_back(ExpandWorld::value(ns[i], dns[i]));
        world.directory->listFor(ComputerObjectHelper::computerFilter(values), dns);
    }
};

TEST_F(GroupComputers, HostNamesOfDirectAndNestedComputers)
{
    const std::string hosts = "CN=vx-hosts,OU=vexo,DC=vexo,DC=test";
    const std::string hosts2 = "CN=vx-hosts2,OU=vexo,DC=vexo,DC=test";
    const std::string nested = world.group(6, hosts2, {ExpandWorld::value(43, "CN=c3,OU=vexo,DC=vexo,DC=test")});
    world.group(5, hosts,
                {ExpandWorld::value(41, "CN=c1,OU=vexo,DC=vexo,DC=test"), ExpandWorld::value(42, "CN=c2,OU=vexo,DC=vexo,DC=test"),
                 ExpandWorld::value(44, "CN=u,OU=vexo,DC=vexo,DC=test"), nested, ExpandWorld::value(5, hosts),
                 ExpandWorld::value(46, "CN=c4,OU=vexo,DC=vexo,DC=test")});
    world.cacheCopy("CN=c1,OU=vexo,DC=vexo,DC=test");
    world.cacheCopy("CN=c4,OU=vexo,DC=vexo,DC=test");
    computersFor({42, 44}, {"CN=c2,OU=vexo,DC=vexo,DC=test", "CN=u,OU=vexo,DC=vexo,DC=test"});
    world.directory->listFor(ComputerObjectHelper::computerFilter({ExpandWorld::value(42, "CN=c2,OU=vexo,DC=vexo,DC=test"),
                                                                  ExpandWorld::value(44, "CN=u,OU=vexo,DC=vexo,DC=test"),
                                                                  nested}),
                             {"CN=c2,OU=vexo,DC=vexo,DC=test"});
    computersFor({43}, {"CN=c3,OU=vexo,DC=vexo,DC=test"});
    world.directory->listFor(ExpandWorld::dnFilter({"CN=c3,OU=vexo,DC=vexo,DC=test"}, false), {});
    world.cacheCopy(hosts);
    ADObject group = world.groupObject(hosts);
    group["_SubGroups"] = ADValues{hosts2};
    std::list<std::string> visited;
    fetchGroupComputers(group, visited, 0x207);
    EXPECT_EQ(ExpandWorld::values(group, "_Computers"),
              (std::vector<std::string>{"c1.vexolab.test", "c2.vexo.test", "c3.vexolab.test"}));
    EXPECT_EQ(visited, (std::list<std::string>{hosts, hosts2}));
    EXPECT_EQ(records("Found 3 computers in " + hosts), 1U);
    ADObject cached = world.cached(hosts);
    EXPECT_EQ(ExpandWorld::values(cached, "_Computers").size(), 3U);
}

TEST_F(GroupComputers, CycleLeavesTheInnerGroupUnwritten)
{
    const std::string a = "CN=vx-hcycA,OU=vexo,DC=vexo,DC=test";
    const std::string b = "CN=vx-hcycB,OU=vexo,DC=vexo,DC=test";
    const std::string aValue = ExpandWorld::value(7, a);
    const std::string bValue = world.group(8, b, {aValue, ExpandWorld::value(43, "CN=c3,OU=vexo,DC=vexo,DC=test")});
    world.group(7, a, {bValue, ExpandWorld::value(41, "CN=c1,OU=vexo,DC=vexo,DC=test")});
    world.cacheCopy("CN=c1,OU=vexo,DC=vexo,DC=test");
    world.cacheCopy("CN=c3,OU=vexo,DC=vexo,DC=test");
    world.cacheCopy(a);
    ADObject group = world.groupObject(a);
    group["_SubGroups"] = ADValues{b};
    // B is read with its nested groups known.
    world.directory->set(b, "_SubGroups", a);
    std::list<std::string> visited;
    fetchGroupComputers(group, visited, 0x207);
    EXPECT_EQ(ExpandWorld::values(group, "_Computers"), (std::vector<std::string>{"c1.vexolab.test", "c3.vexolab.test"}));
    ADObject cachedA = world.cached(a);
    EXPECT_EQ(ExpandWorld::values(cachedA, "_Computers").size(), 2U);
    ADObject cachedB = world.cached(b);
    EXPECT_FALSE(cachedB.attributeExists("_Computers", false));
}

TEST_F(GroupComputers, FakeAndOtherDomainLocalGroupsHaveNone)
{
    world.group(3, STAFF_DN, {});
    ADObject fake = world.groupObject(STAFF_DN);
    fake["_SubGroups"] = ADValues{};
    fake["_Computers"] = "stale";
    fake["_FakeObject"] = "TRUE";
    std::list<std::string> visited;
    fetchGroupComputers(fake, visited, 0x207);
    EXPECT_TRUE(ExpandWorld::values(fake, "_Computers").empty());
    EXPECT_TRUE(visited.empty());
    EXPECT_TRUE(world.directory->calls("getAttributeValues").empty());

    world.addDomain("OTHER.TEST");
    const std::string local = "CN=L,DC=other,DC=test";
    world.group(9, local, {ExpandWorld::value(41, "CN=c1,OU=vexo,DC=vexo,DC=test")}, {{"groupType", {"2147483652"}}});
    world.cacheCopy("CN=c1,OU=vexo,DC=vexo,DC=test");
    world.cacheCopy(local, {{"_Computers", {"kept"}}});
    ADObject group = world.groupObject(local);
    group["_SubGroups"] = ADValues{};
    fetchGroupComputers(group, visited, 0x207);
    EXPECT_TRUE(ExpandWorld::values(group, "_Computers").empty());
    ADObject cached = world.cached(local);
    ASSERT_TRUE(cached);
    EXPECT_EQ(ExpandWorld::values(cached, "_Computers"), std::vector<std::string>{"kept"});
}

TEST_F(GroupComputers, FailingOtherDomainLookupIsLoggedAndSkipped)
{
    const std::string far = "CN=far,DC=nowhere,DC=test";
    world.group(10, STAFF_DN,
                {ExpandWorld::value(45, far), ExpandWorld::value(41, "CN=c1,OU=vexo,DC=vexo,DC=test")});
    world.cacheCopy("CN=c1,OU=vexo,DC=vexo,DC=test");
    ADObject group = world.groupObject(STAFF_DN);
    group["_SubGroups"] = ADValues{};
    std::list<std::string> visited;
    fetchGroupComputers(group, visited, 0x205);
    EXPECT_EQ(records("checking 1 dns for computers from other domains"), 1U);
    EXPECT_EQ(records("find(" + far + ") failed (No such domain: NOWHERE.TEST"), 1U);
    EXPECT_EQ(ExpandWorld::values(group, "_Computers"), std::vector<std::string>{"c1.vexolab.test"});
}

}  // namespace
}  // namespace vexo::test
