// The member walk and the visibility update over the directory-object
// helper's real DN and SID index in a private /var: members the cache
// knows as deleted leave "member"; the Unix lists rebuilt from the cached
// members of "_ExpandedADMembers".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/adbinding.h"
#include "net/netclock.h"
#include "objecthelper/group_expand.h"
#include "objecthelper/member_refresh.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"
#include "tests/objecthelper/support/index_files.h"

namespace vexo::test {
namespace {

const std::string VIS_GROUP = "CN=G,OU=vexo,DC=vexo,DC=test";

std::size_t visibilityRecords(const std::string& text) { return RecordCapture::count(text); }

TEST(GroupExpandSandbox, MemberDeletedInTheDirectoryLeavesMember)
{
    tolvenor().run([] {
        ExpandWorld world(true);
        RecordCapture capture("base.objecthelper.group");
        const std::string gone = "CN=gone,OU=vexo,DC=vexo,DC=test";
        const std::string stays = "CN=stays,OU=vexo,DC=vexo,DC=test";
        const std::string goneValue = ExpandWorld::value(12, gone);
        world.group(1, VIS_GROUP, {world.user(11, stays, ""), goneValue});
        // The cache holds a negative entry for the DN, under another GUID.
        Guid guid;
        ADObject negative = world.binding->negativeObject(gone, guid, "NotFound");
        world.cache.store(negative);
        ASSERT_FALSE(ADObjectHelper::instance().indexOf(gone).isNull());
        world.directory->listFor(ExpandWorld::dnFilter({stays}, false), {stays});
        ADObject group = world.groupObject(VIS_GROUP);
        DoneGroups done;
        EXPECT_TRUE(fetchGroupUsers(group, done, 0x207));
        EXPECT_EQ(RecordCapture::count("Remove dn(" + gone + ") from members attribute, as member was deleted in AD."),
                  1U);
        EXPECT_EQ(ExpandWorld::values(group, "member"), std::vector<std::string>{ExpandWorld::value(11, stays)});
        EXPECT_EQ(world.searches(), std::vector<std::string>{ExpandWorld::dnFilter({stays}, false)});
    });
}

TEST(GroupExpandSandbox, VisibilityRebuildsTheUnixLists)
{
    tolvenor().run([] {
        ExpandWorld world(true);
        RecordCapture capture("base.objecthelper.group");
        // Cached members: a visible user, an overridden one, a user without a
        // Unix name, a computer and a group with Unix names; one SID is not
        // cached at all. (Here no zone and no store hide a user; the
        // visibility rules themselves: zoneext_unit/access_unit_test.cpp.)
        struct Member {
            int n;
            const char* dn;
            const char* category;
            DirAttributes attrs;
        };
        const std::vector<Member> members = {
            {21, "CN=vis,DC=vexo,DC=test", PERSON_CATEGORY, {{"_UnixName", {"vis"}}, {"_ShellEnabled", {"TRUE"}}}},
            {22, "CN=ovr,DC=vexo,DC=test", PERSON_CATEGORY,
             {{"_UnixName", {"ovr"}}, {"_UnixnameOver", {"true"}}, {"_OverriddenName", {"alias"}}}},
            {24, "CN=plain,DC=vexo,DC=test", PERSON_CATEGORY, {}},
            {25, "CN=host,DC=vexo,DC=test", COMPUTER_CATEGORY, {{"_UnixName", {"host"}}}},
            {26, "CN=grp,DC=vexo,DC=test", GROUP_CATEGORY, {{"_UnixName", {"grp"}}}},
        };
        ADValues expanded;
        for (const Member& member : members) {
            DirAttributes attrs = member.attrs;
            attrs["objectCategory"] = {member.category};
            attrs["_SID"] = {ExpandWorld::sidOf(member.n)};
            world.directory->put(Guid(hex32(member.n)), member.dn, attrs);
            world.cacheCopy(member.dn);
            expanded.push_back(ExpandWorld::sidOf(member.n));
        }
        expanded.push_back(ExpandWorld::sidOf(21));  // listed twice
        expanded.push_back(ExpandWorld::sidOf(27));  // not cached
        expanded.push_back("not-a-sid");                 // not a SID
        world.group(1, VIS_GROUP, {});
        world.cacheCopy(VIS_GROUP, {{"_Members", {"old"}}, {"description", {"cached"}}});
        ADObject group = world.groupObject(VIS_GROUP);
        group["_ExpandedADMembers"] = expanded;
        group["description"] = "changed in memory";
        updateGroupUsersVisibility(group, 0x7);
        EXPECT_EQ(ExpandWorld::values(group, "_Members"), (std::vector<std::string>{"ovr", "vis"}));
        EXPECT_EQ(ExpandWorld::values(group, "_MembersDN"),
                  (std::vector<std::string>{"cn=ovr,dc=vexo,dc=test", "cn=vis,dc=vexo,dc=test"}));
        EXPECT_EQ(ExpandWorld::values(group, "_MembersOvrd"), std::vector<std::string>{"alias"});
        EXPECT_EQ(visibilityRecords("update visible: adding unix member vis"), 2U);
        EXPECT_EQ(visibilityRecords("update visible: not a unix user"), 1U);
        EXPECT_EQ(visibilityRecords("update visible: host not a user"), 1U);
        EXPECT_EQ(visibilityRecords("update visible: grp not a user"), 1U);
        EXPECT_EQ(visibilityRecords("update visible: sid notin cache " + ExpandWorld::sidOf(27)), 1U);
        EXPECT_EQ(visibilityRecords("update visible:  bad ext DN not-a-sid"), 1U);
        // Exactly the three lists reach the cached copy.
        ADObject cached = world.cached(VIS_GROUP);
        EXPECT_EQ(ExpandWorld::values(cached, "_Members"), (std::vector<std::string>{"ovr", "vis"}));
        EXPECT_EQ(ExpandWorld::values(cached, "_MembersOvrd"), std::vector<std::string>{"alias"});
        EXPECT_EQ(ExpandWorld::values(cached, "description"), std::vector<std::string>{"cached"});
    });
}

}  // namespace
}  // namespace vexo::test
