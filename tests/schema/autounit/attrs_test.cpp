// What an auto zone writes on users, groups and computers, which objects
// get nothing, the slots with a fixed answer, and the scope check of a
// fetched object.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "schema/autoschema_internal.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/schema/autounit/auto_world.h"

namespace vexo::test {
namespace {

class AutoAttrs : public ::testing::Test {
protected:
    AutoWorld world;
    AutoSchema schema;
};

TEST_F(AutoAttrs, AnEnabledUserGetsTheSevenAttributes)
{
    struct Row {
        const char* uac;
        const char* sysRights;
        bool extended;
    };
    const Row rows[] = {{"", "", true}, {"512", "", true}, {"514", "", false}, {"514", "4", true}};
    for (const Row& row : rows) {
        ADObject user = AutoWorld::user("jdoe");
        if (row.uac[0] != '\0')
            user["userAccountControl"] = row.uac;
        if (row.sysRights[0] != '\0')
            user["_SysRights"] = row.sysRights;
        schema.loadAttributes(user, user);
        if (!row.extended) {
            for (const char* name : {"_Uid", "_Gid", "_ShellEnabled", "_PwSync", "_UnixName", "_LoginShell",
                                     "_HomeDirectory"})
                EXPECT_FALSE(user.attributeExists(name, false)) << name;
            continue;
        }
        EXPECT_EQ(AutoWorld::values(user, "_Uid"), std::vector<std::string>{"8389713"}) << row.uac;
        EXPECT_EQ(AutoWorld::values(user, "_Gid"), std::vector<std::string>{"8389713"});
        EXPECT_EQ(AutoWorld::values(user, "_ShellEnabled"), std::vector<std::string>{"TRUE"});
        EXPECT_EQ(AutoWorld::values(user, "_PwSync"), std::vector<std::string>{"unixUserPassword"});
        EXPECT_EQ(AutoWorld::values(user, "_UnixName"), std::vector<std::string>{"jdoe"});
        EXPECT_EQ(AutoWorld::values(user, "_LoginShell"), std::vector<std::string>{"/bin/bash"});
        EXPECT_EQ(AutoWorld::values(user, "_HomeDirectory"), std::vector<std::string>{"/home/jdoe"});
    }
    EXPECT_EQ(records("initExtUserAttrs - obj:"), 3U);
}

TEST_F(AutoAttrs, GroupsGetASignedGidAndANameWellKnownOnesNothing)
{
    ADObject staff = AutoWorld::group("Staff", 1200);
    schema.loadAttributes(staff, staff);
    EXPECT_EQ(AutoWorld::values(staff, "_Gid"), std::vector<std::string>{std::to_string((2U << 22) | 1200U)});
    EXPECT_EQ(AutoWorld::values(staff, "_UnixName"), std::vector<std::string>{"staff"});
    EXPECT_FALSE(staff.attributeExists("_Uid", false));

    ADObject admins = AutoWorld::object("Group", "Administrators", "S-1-5-32-544", "CN=Builtin,DC=vexolab,DC=test");
    schema.loadAttributes(admins, admins);
    EXPECT_FALSE(admins.attributeExists("_Gid", false));
    EXPECT_FALSE(admins.attributeExists("_UnixName", false));

    // Above 2147483647 a gid reads negative.
    ScopedKey rids("auto.schema.rids", "false");
    ScopedKey first("auto.schema.first.gid", "3000000000");
    AutoSchema counted;
    ADObject big = AutoWorld::group("big", 1300);
    counted.loadAttributes(big, big);
    EXPECT_EQ(AutoWorld::values(big, "_Gid"), std::vector<std::string>{"-1294967296"});
}

TEST_F(AutoAttrs, ComputersAndOtherCategoriesGetNoUnixAttributes)
{
    ADObject computer = AutoWorld::object("Computer", "host1$", "S-1-5-21-1-2-3-2000");
    schema.loadAttributes(computer, computer);
    EXPECT_FALSE(computer.attributeExists("_Uid", false));
    EXPECT_FALSE(computer.attributeExists("_UnixName", false));
    EXPECT_EQ(records("initExtComputerAttrs - obj:"), 1U);

    ADObject container = AutoWorld::object("Container", "c", "");
    schema.loadAttributes(container, container);
    EXPECT_EQ(records("loadAttributes - name:CN=c,OU=vexo,DC=vexolab,DC=test category:Container, this object "
                      "category is not user/group/computer, nothing to extend."),
              1U);
}

TEST_F(AutoAttrs, NoAccountNameIsAnError)
{
    ADObject user = AutoWorld::object("Person", "", "S-1-5-21-1-2-3-1105");
    user["_dn"] = "CN=nameless,OU=vexo,DC=vexolab,DC=test";
    try {
        schema.loadAttributes(user, user);
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_EQ(e.rc(), 1004);
        EXPECT_NE(std::string(e.what()).find("CN=nameless,OU=vexo,DC=vexolab,DC=test has no samAccountName"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(AutoAttrs, MakeAndUpdateDeriveOnTheObjectItself)
{
    NullBinding binding;
    ADObject user = AutoWorld::user("jdoe");
    ADObject made = schema.makeExtendedObject(user, &binding);
    EXPECT_TRUE(made == user);
    EXPECT_EQ(AutoWorld::values(user, "_UnixName"), std::vector<std::string>{"jdoe"});
    ADObject other = AutoWorld::user("ann", 1106);
    ADObject updated = schema.updateExtendedObject(other, binding, 0);
    EXPECT_TRUE(updated == other);
    EXPECT_EQ(AutoWorld::values(other, "_Uid"), std::vector<std::string>{std::to_string((2U << 22) | 1106U)});
    EXPECT_EQ(records("makeExtendedObject"), 1U);
    EXPECT_EQ(records("updateExtendedObject"), 1U);
}

TEST_F(AutoAttrs, CopiedNumbersAreKeptWhileTheNameFollowsTheFormat)
{
    ScopedKey rids("auto.schema.rids", "false");
    ScopedKey format("auto.schema.name.format", "UPN", "SAM");
    ADObject copy = AutoWorld::user("JDoe");
    copy["_ObjectExtended"] = "x";
    copy["_Uid"] = "10005";
    copy["_Gid"] = "10005";
    copy["_PwSync"] = "unixUserPassword";
    ADObject user = AutoWorld::user("JDoe");
    schema.copyExtAttrs(copy, user);
    EXPECT_EQ(AutoWorld::values(user, "_Uid"), std::vector<std::string>{"10005"});
    EXPECT_EQ(AutoWorld::values(user, "_Gid"), std::vector<std::string>{"10005"});
    EXPECT_TRUE(user["_Uid"].m_dirty);
    EXPECT_EQ(AutoWorld::values(user, "_UnixName"), std::vector<std::string>{"jdoe_vexolab.test"});
    EXPECT_EQ(AutoWorld::values(user, "_ShellEnabled"), std::vector<std::string>{"TRUE"});
    // The counter was not touched.
    ADObject next = AutoWorld::user("ann", 1106);
    EXPECT_EQ(schema.genUid(next), 10000U);
}

TEST_F(AutoAttrs, FixedAnswers)
{
    NullBinding binding;
    CacheOps ops = 7;
    ADObject user = AutoWorld::user("jdoe");
    EXPECT_FALSE(schema.addExtendedObject(user, binding, 0));
    schema.removeExtendedObject(user, binding);
    EXPECT_EQ(records("removeExtendedObject:Nothing to be done for Auto ZOne"), 1U);
    EXPECT_FALSE(schema.findByNssValue("cn", "x", "ipHost", ops, false));
    EXPECT_FALSE(schema.findByNssValueWithFilter("cn", "x", "(cn=x)", "ipHost", ops, false));
    ADObjectList list = schema.findByNssKeyValue("x", {}, "ipHost", ops, false);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(schema.getMyZoneObject());
    EXPECT_FALSE(schema.getZoneObject(&binding, ops));
    EXPECT_EQ(schema.getExtensionBinding(&binding), nullptr);
    EXPECT_EQ(schema.getTargetDN(user, ops), "CN=jdoe,OU=vexo,DC=vexolab,DC=test");
    EXPECT_FALSE(schema.supportsExtensionObjects());
    std::set<std::string> domains;
    schema.getDomainsOfForeignUsers(domains);
    EXPECT_TRUE(domains.empty());
    EXPECT_FALSE(schema.supportsLocalAccounts());
    schema.setZoneFlags(1);
    for (int type = 0; type <= 27; ++type)
        EXPECT_FALSE(schema.hasZoneFlag(static_cast<DSObjectType>(type)));
    EXPECT_FALSE(schema.findByUPN("jdoe@vexolab.test", "Person", ops));
    EXPECT_EQ(records("findByUPN - name:jdoe@vexolab.test category:Person cacheOps:7"), 1U);
}

TEST_F(AutoAttrs, TheFactoryMakesTheAutoSchemaWhateverItIsGiven)
{
    std::unique_ptr<ExtSchema> made = createSchema("NULL_AUTO", "CN=z,DC=vexolab,DC=test", 3);
    ASSERT_TRUE(made);
    EXPECT_NE(dynamic_cast<AutoSchema*>(made.get()), nullptr);
    EXPECT_EQ(made->getType(), "NULL_AUTO");
    EXPECT_EQ(made->zoneDN(), "");
    EXPECT_EQ(made->zoneLevel(), 0);
    ASSERT_FALSE(made->zoneVersionMarkers().empty());
    EXPECT_EQ(made->zoneVersionMarkers().back(), "NULL_AUTO");
}

TEST_F(AutoAttrs, FetchExtensionAdmitsByTheListsUnlessTheThreadIsPopulating)
{
    NullBinding binding;
    CacheOps ops = 1;
    ScopedKey allow("auto.schema.allow.users", "someone");
    ADObject user = AutoWorld::user("jdoe");
    EXPECT_FALSE(schema.fetchExtension(user, binding, ops));
    {
        autozone::AllowScope populating;
        EXPECT_TRUE(schema.fetchExtension(user, binding, ops) == user);
    }
    EXPECT_FALSE(schema.fetchExtension(user, binding, ops));
    EXPECT_EQ(records("autoSchemaAllow:1"), 1U);
    ScopedKey allowed("auto.schema.allow.users", "jdoe");
    EXPECT_TRUE(schema.fetchExtension(user, binding, ops) == user);
}

TEST_F(AutoAttrs, TheAllowFlagIsClearedWhenTheScopeEndsByAnException)
{
    try {
        autozone::AllowScope populating;
        EXPECT_TRUE(autozone::allowFlag());
        throw std::runtime_error("lookup failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(autozone::allowFlag());
}

}  // namespace
}  // namespace vexo::test
