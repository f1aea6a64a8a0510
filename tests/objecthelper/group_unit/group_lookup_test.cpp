// The group lookups by Unix name and gid over a zone schema that answers
// groups and users from tables of their own: private groups, hiding
// groups, the ignore list, and when a miss is remembered.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/lookup_unit/lookup_fixture.h"

namespace vexo::test {
namespace {

// Groups and users by category.
class GroupLookupSchema : public LookupSchema {
public:
    ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& ops) override
    {
        byId = category == "Group" ? groupsById : usersById;
        return LookupSchema::findByUnixID(id, category, ops);
    }
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& ops) override
    {
        byName = category == "Group" ? groupsByName : usersByName;
        return LookupSchema::findByUnixName(name, category, ops);
    }
    bool ignoreUnixName(const std::string& name, DSObjectType type) override
    {
        return type == DS_GROUP && ignored.count(name) != 0;
    }

    std::map<uint32_t, ADObject> groupsById, usersById;
    std::map<std::string, ADObject> groupsByName, usersByName;
    std::set<std::string> ignored;
};

const char* const JDOE_DN = "CN=John Doe,CN=Users,DC=vexo,DC=test";

class GroupLookup : public ::testing::Test {
protected:
    GroupLookup() : level(schema) {}

    void addUser(const char* name, const char* dn, uint32_t uid, uint32_t gid)
    {
        ADObject user(dn);
        user["_objectCategory"] = "Person";
        user["sAMAccountName"] = name;
        user["_UnixName"] = name;
        user["_Uid"] = std::to_string(uid);
        user["_Gid"] = std::to_string(gid);
        user["_server"] = "dc1.vexo.test";
        user.setSID("S-1-5-21-1-2-3-1105");
        user.setGuid(Guid("0102030405060708090a0b0c0d0e0f10"));
        schema->usersById[uid] = user;
        schema->usersByName[name] = user;
    }
    ADObject addGroup(const char* name, uint32_t gid)
    {
        ADObject group(std::string("CN=") + name + ",CN=Groups,DC=vexo,DC=test");
        group["_objectCategory"] = "Group";
        group["_UnixName"] = name;
        group["_Gid"] = std::to_string(gid);
        schema->groupsById[gid] = group;
        schema->groupsByName[name] = group;
        return group;
    }
    static bool negative(ADObject object) { return object && object.attributeExists("_negativeResponse", false); }

    LookupScope scope;
    std::shared_ptr<GroupLookupSchema> schema = std::make_shared<GroupLookupSchema>();
    LevelOne level;
    RecordCapture capture{"base.objecthelper.group"};
};

TEST_F(GroupLookup, PrivateGroupOfAUser)
{
    addUser("jdoe", JDOE_DN, 5001, 5001);
    const CacheOps ops = 0x3;
    ADObject byName = GroupObjectHelper::findGroupByUnixName("jdoe", true, ops);
    ADObject byGid = GroupObjectHelper::findGroupByGID(5001, true, ops);
    for (ADObject* group : {&byName, &byGid}) {
        ASSERT_TRUE(hasObject(*group));
        EXPECT_EQ(group->getDN(), std::string("CN=AutoPrivateGroup,") + JDOE_DN);
        EXPECT_EQ(valueOf(*group, "_Gid"), "5001");
        EXPECT_EQ(valueOf(*group, "_UnixName"), "jdoe");
        EXPECT_EQ(valueOf(*group, "_Members"), "jdoe");
        EXPECT_EQ(valueOf(*group, "_MembersDN"), JDOE_DN);
        EXPECT_EQ(valueOf(*group, "groupType"), "-2147483644");
        EXPECT_EQ(valueOf(*group, "primaryGroupToken"), "65535");
        EXPECT_EQ(valueOf(*group, "_FakeObject"), "TRUE");
        EXPECT_EQ(valueOf(*group, "sAMAccountName"), "jdoe");
        EXPECT_EQ(valueOf(*group, "_server"), "dc1.vexo.test");
        EXPECT_EQ(valueOf(*group, "objectCategory"), "CN=Group,CN=Schema,CN=Configuration,VEXO.TEST");
        EXPECT_EQ(valueOf(*group, "canonicalName"), "vexo.test/Users/John Doe/AutoPrivateGroup");
        EXPECT_EQ(group->getSID().toString(), "S-99-5-21-1-2-3-1105");
        EXPECT_NE(valueOf(*group, "member").find(JDOE_DN), std::string::npos);
        EXPECT_FALSE(group->attributeExists("_MembersOvrd", false));
    }
    EXPECT_NE(byName.getGuid(), byGid.getGuid());
    EXPECT_FALSE(byName.getGuid().isNull());
}

TEST_F(GroupLookup, ExistingPrivateGroupIsReturned)
{
    addUser("jdoe", JDOE_DN, 5001, 5001);
    ADObject real = addGroup("jdoe", 5001);
    schema->groupsByName.clear();  // only the gid lookup finds it
    ADObject found = GroupObjectHelper::findGroupByUnixName("jdoe", true, 0x3);
    EXPECT_EQ(found, real);
    EXPECT_EQ(RecordCapture::count("Found auto private group jdoe(5001) is  not fake"), 1U);
    real["_FakeObject"] = "TRUE";
    GroupObjectHelper::findGroupByUnixName("jdoe", true, 0x3);
    EXPECT_EQ(RecordCapture::count("Found auto private group jdoe(5001) is fake"), 1U);
}

TEST_F(GroupLookup, OtherGroupHidesThePrivateGroup)
{
    addUser("kdoe", "CN=K Doe,CN=Users,DC=vexo,DC=test", 5002, 5002);
    ADObject kgrp = addGroup("vx-kgrp", 5002);
    ADObject byName = GroupObjectHelper::findGroupByUnixName("kdoe", true, 0x1);
    EXPECT_FALSE(hasObject(byName));
    EXPECT_EQ(RecordCapture::count("findByName: Group vx-kgrp(5002) hides private group for User kdoe(5002)"), 1U);
    EXPECT_EQ(GroupObjectHelper::findGroupByGID(5002, true, 0x3), kgrp);
}

TEST_F(GroupLookup, NoPrivateGroup)
{
    // Uid and gid differ.
    addUser("ldoe", "CN=L Doe,CN=Users,DC=vexo,DC=test", 5003, 5004);
    EXPECT_FALSE(hasObject(GroupObjectHelper::findGroupByUnixName("ldoe", true, 0x1)));
    EXPECT_FALSE(hasObject(GroupObjectHelper::findGroupByGID(5004, true, 0x1)));
    // A gid the local group file has (0, root): no private group, a negative
    // entry instead.
    addUser("toor", "CN=Toor,CN=Users,DC=vexo,DC=test", 0, 0);
    ADObject local = GroupObjectHelper::findGroupByGID(0, true, 0x3);
    EXPECT_TRUE(negative(local));
    EXPECT_FALSE(local.attributeExists("_FakeObject", false));
    // Without private groups nothing is made and nothing stored.
    addUser("jdoe", JDOE_DN, 5001, 5001);
    for (ADObject none : {GroupObjectHelper::findGroupByUnixName("jdoe", false, 0x3),
                          GroupObjectHelper::findGroupByGID(5001, false, 0x3)}) {
        EXPECT_FALSE(hasObject(none));
        EXPECT_FALSE(negative(none));
    }
}

TEST_F(GroupLookup, MissesAreRememberedOnlyAfterCleanAnswers)
{
    ADObject miss = GroupObjectHelper::findGroupByGID(55555, true, 0x3);
    EXPECT_TRUE(negative(miss));
    EXPECT_TRUE(negative(GroupObjectHelper::findGroupByUnixName("nobody", true, 0x3)));
    // Both bits are needed.
    EXPECT_FALSE(negative(GroupObjectHelper::findGroupByGID(55555, true, 0x1)));
    EXPECT_FALSE(negative(GroupObjectHelper::findGroupByGID(55555, true, 0x2)));
    // An unreachable directory, or a level that failed otherwise: nothing
    // stored, nothing raised.
    for (void (*failure)() : {&serverDown, &timeLimit}) {
        schema->failure = failure;
        ADObject byGid = GroupObjectHelper::findGroupByGID(55555, true, 0x3);
        EXPECT_FALSE(hasObject(byGid));
        EXPECT_FALSE(negative(byGid));
        ADObject byName = GroupObjectHelper::findGroupByUnixName("nobody", true, 0x3);
        EXPECT_FALSE(negative(byName));
    }
}

TEST_F(GroupLookup, CanonicalNamesIgnoreListAndSchemaWithoutUnixObjects)
{
    ADObject staff = addGroup("staff", 10001);
    EXPECT_EQ(GroupObjectHelper::findGroupByUnixName("staff", true, 0x3), staff);
    schema->ignored = {"staff"};
    ADObject ignored = GroupObjectHelper::findGroupByUnixName("staff", true, 0x1);
    EXPECT_FALSE(hasObject(ignored));

    schema->questions.clear();
    ADObject canonical = GroupObjectHelper::findGroupByUnixName("vexo.test/Groups/staff", true, 0x3);
    EXPECT_FALSE(canonical);
    EXPECT_TRUE(schema->questions.empty());

    schema->unixObjects = false;
    RecordCapture trace("base.objecthelper.group", Logger::TRACE);
    EXPECT_FALSE(GroupObjectHelper::findGroupByUnixName("staff", true, 0x3));
    EXPECT_EQ(RecordCapture::count("Schema LOOKUP does not support Unix objects"), 1U);
}

TEST_F(GroupLookup, PrivateGroupCarriesTheOverriddenName)
{
    addUser("jdoe", JDOE_DN, 5001, 5001);
    ADObject user = schema->usersById[5001];
    user["_UnixnameOver"] = "true";
    user["_OverriddenName"] = "johnd";
    ADObject group = GroupObjectHelper::makeAutoPrivateGroup(user);
    EXPECT_EQ(valueOf(group, "_MembersOvrd"), "johnd");
}

}  // namespace
}  // namespace vexo::test
