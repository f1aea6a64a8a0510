// The group helper's "gid" and "gname" index files in a private /var: the
// keys of a group, a rename, the name lookups and the sizes line.
#include <string>
#include <vector>

#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

const char* const GID_INDEX = "/var/tolvenor/gid.idx";
const char* const GNAME_INDEX = "/var/tolvenor/gname.idx";

ADObject staffGroup()
{
    ADObject group("CN=Staff,CN=Groups,DC=ad,DC=test");
    group.setGuid(G1);
    group["_objectCategory"] = "Group";
    group["_Gid"] = "10001";
    group["_UnixName"] = "staff";
    group["canonicalName"] = "ad.test/Groups/Staff";
    group["sAMAccountName"] = "Staff";
    return group;
}

TEST(GroupHelperIndexSandbox, KeysOfAGroupWithAndWithoutUpnKeys)
{
    tolvenor().run([] {
        GroupObjectHelper& groups = GroupObjectHelper::instance();
        ADObject staff = staffGroup();
        groups.index(staff);
        EXPECT_EQ(keysOf(GID_INDEX), std::vector<std::string>{"10001"});
        EXPECT_EQ(keysOf(GNAME_INDEX),
                  (std::vector<std::string>{"ad.test/Groups/Staff", "staff", "~:SAM:STAFF@AD.TEST"}));
        groups.clearAllIndexes();
        EXPECT_TRUE(groups.indexModified());
        EXPECT_TRUE(keysOf(GNAME_INDEX).empty());

        ScopedKey upn("agentrix.cache.upn.index", "yes");
        groups.index(staff);
        EXPECT_EQ(keysOf(GNAME_INDEX), (std::vector<std::string>{"ad.test/Groups/Staff", "staff",
                                                                 "~:SAM:STAFF@AD.TEST", "~:UPN:STAFF@AD.TEST"}));
    });
}

TEST(GroupHelperIndexSandbox, RenamedGroupLeavesNoOldKey)
{
    tolvenor().run([] {
        GroupObjectHelper& groups = GroupObjectHelper::instance();
        ADObject staff = staffGroup();
        {
            ScopedKey upn("agentrix.cache.upn.index", "true");
            groups.index(staff);
        }
        // The setting is off by the time the group is renamed: its UPN key
        // must go all the same.
        groups.clearIndexes(staff);
        EXPECT_TRUE(keysOf(GID_INDEX).empty());
        EXPECT_TRUE(keysOf(GNAME_INDEX).empty());
        EXPECT_TRUE(groups.indexOf("Staff@ad.test").isNull());
    });
}

TEST(GroupHelperIndexSandbox, NameLookups)
{
    tolvenor().run([] {
        GroupObjectHelper& groups = GroupObjectHelper::instance();
        ADObject staff = staffGroup();
        {
            ScopedKey upn("agentrix.cache.upn.index", "1");
            groups.index(staff);
        }
        EXPECT_EQ(groups.indexOf("staff"), G1);
        EXPECT_EQ(groups.indexOf("staff@ad.test"), G1);  // through "~:SAM:"
        EXPECT_EQ(groups.indexOfId(10001), G1);
        EXPECT_TRUE(groups.indexOf("nobody").isNull());

        // With UPN keys and preferred domains a plain name goes by its UPN
        // keys only.
        ScopedKey upn("agentrix.cache.upn.index", "true");
        ScopedKey domains("agentrix.preferred.login.domains", "other.test,ad.test");
        EXPECT_EQ(groups.indexOf("Staff"), G1);
        ScopedKey onlyOther("agentrix.preferred.login.domains", "other.test");
        EXPECT_TRUE(groups.indexOf("staff").isNull());
    });
}

}  // namespace
}  // namespace vexo::test
