// The user and group lists by name over the scripted directory, and the
// object set's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/adagent.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/agent/support/unix_names_schema.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

class AgentUserLists : public JoinedAgent {};

TEST_F(AgentUserLists, MissingNamesEachGiveTheirWarning)
{
    ADAgent& made = agent();
    ADObjectSet result = std::make_shared<ADObjectSetImpl>();
    RecordCapture capture("base.adagent");
    made.getUsersAndGroups({"nosuchuser", "nobody2"}, {"nosuchgroup"}, result, "find denied user");
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(RecordCapture::count("Unable to find denied user for user 'nosuchuser': user was not found"),
              1u);
    EXPECT_EQ(RecordCapture::count("Unable to find denied user for user 'nobody2': user was not found"),
              1u)
        << "each name is looked up";
    EXPECT_EQ(RecordCapture::count("Unable to find denied user for members of group 'nosuchgroup': group was not "
                                   "found"),
              1u);
}

// A user named directly and as a member of a group is in the set once; a
// missing member has its WARN, a failing lookup its ERROR, and the other
// names are still looked up.
TEST_F(AgentUserLists, NamesAndMembersOnceEach)
{
    ADAgent& made = agent();
    auto zone = std::make_shared<UnixNamesSchema>(dcCache());
    zone->user("ann", '7', "5");
    zone->user("cid", '6', "5");
    ZoneInstalled installed(zone);
    const std::string groupDn = "CN=staff,CN=Users,DC=vexo,DC=test";
    // The member list is the group's own ("_MembershipOver"): no rebuild.
    directory->put(Guid(std::string(32, '8')), groupDn,
                   {{"objectCategory", {"CN=Group,CN=Schema,CN=Configuration,DC=vexo,DC=test"}},
                    {"sAMAccountName", {"staff"}},
                    {"_MembershipOver", {"TRUE"}},
                    {"_Members", {"ann", "bob", "boom", "cid"}}});
    directory->listFor("(&(objectClass=Group)(objectCategory=Group)(sAMAccountName=staff))", {groupDn});

    ADObjectSet result = std::make_shared<ADObjectSetImpl>();
    RecordCapture capture("base.adagent");
    made.getUsersAndGroups({"boom", "ann"}, {"staff"}, result, "look up");
    std::vector<std::string> names;
    for (ADObject user : *result)
        names.push_back(std::string(user["_UnixName"]));
    EXPECT_EQ(names, (std::vector<std::string>{"cid", "ann"})) << "GUID order, ann once";
    EXPECT_EQ(RecordCapture::count("look up skipped for user 'boom': lookup failed"), 1u);
    EXPECT_EQ(RecordCapture::count("Unable to look up for bob in group 'staff': user was not found"), 1u);
    EXPECT_EQ(RecordCapture::count("Unable to look up for user 'boom': lookup failed"), 1u);
}

TEST(AgentObjectSet, OneObjectPerGuid)
{
    ADObjectSetImpl set;
    ADObject first("CN=a,DC=vexo,DC=test");
    first.setGuid(Guid(std::string(32, '2')));
    ADObject again("CN=a2,DC=vexo,DC=test");
    again.setGuid(Guid(std::string(32, '2')));
    ADObject lower("CN=b,DC=vexo,DC=test");
    lower.setGuid(Guid(std::string(32, '1')));
    EXPECT_TRUE(set.insert(first).second);
    EXPECT_FALSE(set.insert(again).second) << "a GUID already held";
    EXPECT_TRUE(set.insert(lower).second);
    EXPECT_EQ(set.begin()->getGuid(), lower.getGuid()) << "byte order of the GUIDs";
}

}  // namespace
}  // namespace vexo::test
