// Adding fetched member objects to a group: users with and without Unix
// names, overridden names, foreign principals, nested groups met twice,
// fresh nested groups merged as cached, and nested groups gone from the
// directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "net/netclock.h"
#include "objecthelper/group_expand.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"

namespace vexo::test {
namespace {

const std::string PARENT_DN = "CN=P,OU=vexo,DC=vexo,DC=test";

class AddMembers : public ::testing::Test {
protected:
    ADObject entry(const std::string& dn) { return world.directory->entryOf(dn, kBindServer); }
    ADObjectList listOf(std::initializer_list<ADObject> objects)
    {
        ADObjectList list;
        for (const ADObject& object : objects)
            list->push_back(object);
        return list;
    }
    bool add(const ADObjectList& members, CacheOps ops = 0x7)
    {
        return addMembersToGroup(parent, members, done, unixNames, ops);
    }
    std::size_t records(const std::string& text) { return RecordCapture::count(text); }

    ExpandWorld world;
    RecordCapture capture{"base.objecthelper.group"};
    ADObject parent = [] {
        ADObject group(PARENT_DN);
        group["_objectCategory"] = "Group";
        return group;
    }();
    DoneGroups done{PARENT_DN};
    ADAttribute unixNames{"_Members"};
};

TEST_F(AddMembers, UsersWithAndWithoutUnixNames)
{
    world.user(11, "CN=plain,DC=vexo,DC=test", "");
    world.user(12, "CN=over,DC=vexo,DC=test", "over", {{"_UnixnameOver", {"true"}}});
    world.user(13, "CN=named,DC=vexo,DC=test", "named", {{"_UnixnameOver", {"TRUE"}}, {"_OverriddenName", {"alias"}}});
    EXPECT_FALSE(add(listOf({entry("CN=plain,DC=vexo,DC=test"), entry("CN=over,DC=vexo,DC=test"),
                             entry("CN=named,DC=vexo,DC=test")})));
    EXPECT_EQ(records("No Unix information for CN=plain,DC=vexo,DC=test, not adding to group " + PARENT_DN), 1U);
    EXPECT_EQ(unixNames.m_values, (ADValues{"over", "named"}));
    EXPECT_EQ(parent["_MembersDN"].m_values, (ADValues{"cn=over,dc=vexo,dc=test", "cn=named,dc=vexo,dc=test"}));
    // An overridden user without an overriding name adds an empty one.
    EXPECT_EQ(parent["_MembersOvrd"].m_values, (ADValues{"", "alias"}));
    EXPECT_EQ(parent["_ExpandedADMembers"].m_values,
              (ADValues{ExpandWorld::sidOf(11), ExpandWorld::sidOf(12), ExpandWorld::sidOf(13)}));
    EXPECT_EQ(records("user over is overridden to "), 1U);
    EXPECT_EQ(records("user named is overridden to alias"), 1U);
    EXPECT_TRUE(parent["_MembersDN"].m_dirty);
    EXPECT_FALSE(parent["_MembersDN"].m_serialized);
}

// A nested group whose lists are current: merged as cached, not expanded.
ADObject freshNested(ExpandWorld& world, int n, const std::string& dn, const std::vector<std::string>& members)
{
    world.group(n, dn, {});
    ADObject group = world.directory->entryOf(dn, kBindServer);
    const std::string now = std::to_string(static_cast<long long>(netNow()));
    group["_Members"] = ADValues(members.begin(), members.end());
    group["_MembersDN"] = ADValues{"cn=" + members.front() + ",dc=vexo,dc=test"};
    group["_ExpandedADMembers"] = ADValues{ExpandWorld::sidOf(n + 50)};
    group["_SubGroups"] = ADValues{"CN=Deeper,DC=vexo,DC=test"};
    group["_MembershipAcquired"] = now;
    group["_UnixMembershipAcquired"] = now;
    return group;
}

TEST_F(AddMembers, FreshNestedGroupIsMergedAsCached)
{
    const std::string dn = "CN=Fresh,DC=vexo,DC=test";
    ADObject nested = freshNested(world, 2, dn, {"f1", "f2"});
    RecordCapture marker("base.objecthelper.group.marker");
    EXPECT_FALSE(add(listOf({nested})));
    EXPECT_EQ(records("FetchGroupUsers Begin"), 0U);
    EXPECT_EQ(done, (DoneGroups{PARENT_DN, dn}));
    EXPECT_EQ(unixNames.m_values, (ADValues{"f1", "f2"}));
    EXPECT_EQ(parent["_SubGroups"].m_values, (ADValues{"CN=Deeper,DC=vexo,DC=test", dn}));
    EXPECT_EQ(parent["_ExpandedADMembers"].m_values, ADValues{ExpandWorld::sidOf(52)});
    EXPECT_EQ(records("group " + PARENT_DN + " adding subgroup " + dn), 1U);
    // The nested group keeps its own lists.
    EXPECT_EQ(nested["_Members"].m_values, (ADValues{"f1", "f2"}));
}

TEST_F(AddMembers, NestedGroupListedTwiceIsExpandedOnce)
{
    const std::string dn = "CN=Twice,DC=vexo,DC=test";
    world.group(2, dn, {});
    ADObject nested = entry(dn);
    RecordCapture marker("base.objecthelper.group.marker");
    EXPECT_FALSE(add(listOf({nested, entry(dn)}), 0x207));
    EXPECT_EQ(records("FetchGroupUsers Begin: " + dn), 1U);
    EXPECT_EQ(records("skipping subgroup"), 0U);
    EXPECT_EQ(parent["_SubGroups"].m_values, ADValues{dn});
}

TEST_F(AddMembers, NestedGroupMetEarlierElsewhereMarksASkip)
{
    const std::string dn = "CN=Met,DC=vexo,DC=test";
    world.group(2, dn, {});
    done.push_back(dn);
    EXPECT_TRUE(add(listOf({entry(dn)})));
    EXPECT_EQ(records("group " + PARENT_DN + " skipping subgroup " + dn + " "), 1U);
    EXPECT_FALSE(parent["_SubGroups"].m_values.size() > 0);
}

TEST_F(AddMembers, ForeignPrincipalResolvingToAGroup)
{
    const std::string fspSid = "S-1-5-21-9-9-9-1002";
    const std::string fspDN = "CN=" + fspSid + ",CN=ForeignSecurityPrincipals,DC=vexo,DC=test";
    world.directory->put(Guid(hex32(70)), fspDN, {{"objectCategory", {FSP_CATEGORY}}, {"_SID", {fspSid}}});
    const std::string farDN = "CN=FarGroup,DC=forest2,DC=test";
    world.agent.bySid[fspSid] = freshNested(world, 3, farDN, {"far"});
    EXPECT_FALSE(add(listOf({entry(fspDN)})));
    EXPECT_EQ(records("Adding foreign " + farDN + " to group " + PARENT_DN + " from AD"), 1U);
    EXPECT_EQ(records("group " + PARENT_DN + " adding subgroup " + farDN), 1U);
    EXPECT_EQ(unixNames.m_values, ADValues{"far"});
    EXPECT_EQ(parent["_SubGroups"].m_values.back(), farDN);

    // Not found, or failing: left out with a line, the others still added.
    world.agent.bySid.clear();
    world.user(14, "CN=after,DC=vexo,DC=test", "after");
    EXPECT_FALSE(add(listOf({entry(fspDN), entry("CN=after,DC=vexo,DC=test")})));
    EXPECT_EQ(records("Couldn't find group (" + PARENT_DN + ") member (" + fspDN + ")"), 1U);
    world.agent.failSidLookups = true;
    EXPECT_FALSE(add(listOf({entry(fspDN)})));
    EXPECT_EQ(records("Couldn't find group (" + PARENT_DN + ") member (" + fspDN + "): lookup failed"), 1U);
    EXPECT_EQ(unixNames.m_values, (ADValues{"far", "after"}));
}

TEST_F(AddMembers, NestedGroupGoneFromTheDirectoryIsSkipped)
{
    const std::string dn = "CN=Gone,DC=vexo,DC=test";
    world.group(2, dn, {ExpandWorld::value(15, "CN=x,DC=vexo,DC=test")});
    // Its members' search answers "no such object".
    world.directory->fail("search", Failure::ldap(32));
    world.user(16, "CN=stays,DC=vexo,DC=test", "stays");
    EXPECT_FALSE(add(listOf({entry(dn), entry("CN=stays,DC=vexo,DC=test")}), 0x207));
    EXPECT_EQ(records("_FetchGrpUsers Skip subgroup: " + dn + " deleted from AD."), 1U);
    EXPECT_FALSE(parent["_SubGroups"].m_values.size() > 0);
    EXPECT_EQ(parent["_ExpandedADMembers"].m_values, ADValues{ExpandWorld::sidOf(16)});

    // Any other failure leaves at once (a new walk).
    done = {PARENT_DN};
    world.directory->fail("search", Failure::ldap(1));
    EXPECT_THROW(add(listOf({entry(dn)}), 0x207), LDAPException);
}

}  // namespace
}  // namespace vexo::test
