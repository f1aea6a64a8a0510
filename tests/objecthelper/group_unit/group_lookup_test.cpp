// The group lookups by Unix name and gid over a zone schema that answers
// groups and users from tables of their own: private groups, hiding
// groups, the ignore list, and when a miss is remembered; the lookups by
// account and any name over the agent's search by attribute.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/runtime/scoped_key.h"
#include "tests/objecthelper/lookup_unit/lookup_fixture.h"

namespace vexo::test {
namespace {

// Groups and users by category.
class GroupLookupSchema : public LookupSchema {
public:
    // Picks the table for the category before handing over to the base class. The table is copied
    // on every call, so entries that a test adds or removes take effect at the next lookup.
    ADObject findByUnixID(uint32_t id, const std::string& category, CacheOps& ops) override
    {
        byId = category == "Group" ? groupsById : usersById;
        return LookupSchema::findByUnixID(id, category, ops);
    }
    // The same switch for names. The two kinds of table are independent, so a test can have a
    // group that is found by gid but not by name.
    ADObject findByUnixName(const std::string& name, const std::string& category, CacheOps& ops) override
    {
        byName = category == "Group" ? groupsByName : usersByName;
        return LookupSchema::findByUnixName(name, category, ops);
    }
    std::map<uint32_t, ADObject> groupsById, usersById;
    std::map<std::string, ADObject> groupsByName, usersByName;
};

const char* const JDOE_DN = "CN=John Doe,CN=Users,DC=vexo,DC=test";

class GroupLookup : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so the schema already exists when the
    // level receives it.
    GroupLookup() : level(schema) {}

    // Enters the user under both uid and name; a repeated uid or name replaces the earlier entry.
    // SID and GUID are the same for every user made here, so they cannot be used to tell two users
    // apart.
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
    // The returned object and the table entries share their state: an attribute set on the result
    // later is seen by the next lookup.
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
    // A null object is not negative, so the attribute is looked at only when there is something to
    // ask.
    static bool negative(ADObject object) { return object && object.attributeExists("_negativeResponse", false); }

    LookupScope scope;
    std::shared_ptr<GroupLookupSchema> schema = std::make_shared<GroupLookupSchema>();
    LevelOne level;
    RecordCapture capture{"base.objecthelper.group"};
};

TEST_F(GroupLookup, PrivateGroupOfAUser)
{
    // Uid and gid are equal and no group has that gid, which is the case in which a private group
    // is made for the user.
    addUser("jdoe", JDOE_DN, 5001, 5001);
    const CacheOps ops = 0x3;
    ADObject byName = GroupObjectHelper::findGroupByUnixName("jdoe", true, ops);
    ADObject byGid = GroupObjectHelper::findGroupByGID(5001, true, ops);
    for (ADObject* group : {&byName, &byGid}) {
        ASSERT_TRUE(hasObject(*group));
        // The group has no entry in the directory, so its DN is made up by putting one more
        // component in front of the user's DN.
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
        // Follows from the made-up DN read from the domain downwards: vexo.test, Users, John Doe,
        // AutoPrivateGroup.
        EXPECT_EQ(valueOf(*group, "canonicalName"), "vexo.test/Users/John Doe/AutoPrivateGroup");
        // The user's SID with the leading 1 replaced by 99 and the rest unchanged, so the group
        // can be traced to its user without sharing the user's SID.
        EXPECT_EQ(group->getSID().toString(), "S-99-5-21-1-2-3-1105");
        EXPECT_NE(valueOf(*group, "member").find(JDOE_DN), std::string::npos);
        // The user has no overridden name, so the attribute is left out rather than written empty.
        EXPECT_FALSE(group->attributeExists("_MembersOvrd", false));
    }
    // Each lookup makes a new object with a GUID of its own, even for the same user, so the GUID
    // cannot serve to recognise a private group.
    EXPECT_NE(byName.getGuid(), byGid.getGuid());
    EXPECT_FALSE(byName.getGuid().isNull());
}

TEST_F(GroupLookup, ExistingPrivateGroupIsReturned)
{
    addUser("jdoe", JDOE_DN, 5001, 5001);
    ADObject real = addGroup("jdoe", 5001);
    schema->groupsByName.clear();  // only the gid lookup finds it
    // The name finds no group but does find the user, whose gid then leads to the existing group.
    // Its name matches the user's, so it is returned instead of a made-up one.
    ADObject found = GroupObjectHelper::findGroupByUnixName("jdoe", true, 0x3);
    EXPECT_EQ(found, real);
    EXPECT_EQ(RecordCapture::count("Found auto private group jdoe(5001) is  not fake"), 1U);
    // Changes the stored group too, as both share their state. The next lookup takes the same path
    // and only the wording of its record differs.
    real["_FakeObject"] = "TRUE";
    GroupObjectHelper::findGroupByUnixName("jdoe", true, 0x3);
    EXPECT_EQ(RecordCapture::count("Found auto private group jdoe(5001) is fake"), 1U);
}

TEST_F(GroupLookup, OtherGroupHidesThePrivateGroup)
{
    addUser("kdoe", "CN=K Doe,CN=Users,DC=vexo,DC=test", 5002, 5002);
    ADObject kgrp = addGroup("vx-kgrp", 5002);
    // Gid 5002 already belongs to a group with another name. A private group would give one gid
    // two names, so the lookup by user name finds nothing; with the read bit alone, no negative
    // entry is made either.
    ADObject byName = GroupObjectHelper::findGroupByUnixName("kdoe", true, 0x1);
    EXPECT_FALSE(hasObject(byName));
    EXPECT_EQ(RecordCapture::count("findByName: Group vx-kgrp(5002) hides private group for User kdoe(5002)"), 1U);
    // Asked by gid, the group that does the hiding is itself the answer.
    EXPECT_EQ(GroupObjectHelper::findGroupByGID(5002, true, 0x3), kgrp);
}

TEST_F(GroupLookup, NoPrivateGroup)
{
    // Uid and gid differ.
    addUser("ldoe", "CN=L Doe,CN=Users,DC=vexo,DC=test", 5003, 5004);
    // A private group needs uid and gid to be equal, and here they are 5003 and 5004. The lookup
    // by gid fares no better, since there is no user with uid 5004.
    EXPECT_FALSE(hasObject(GroupObjectHelper::findGroupByUnixName("ldoe", true, 0x1)));
    EXPECT_FALSE(hasObject(GroupObjectHelper::findGroupByGID(5004, true, 0x1)));
    // A gid the local group file has (0, root): no private group, a negative
    // entry instead.
    addUser("toor", "CN=Toor,CN=Users,DC=vexo,DC=test", 0, 0);
    ADObject local = GroupObjectHelper::findGroupByGID(0, true, 0x3);
    EXPECT_TRUE(negative(local));
    // Uid and gid are both 0, so the user alone would qualify. The missing mark shows that the
    // result is the negative entry and not a private group.
    EXPECT_FALSE(local.attributeExists("_FakeObject", false));
    // Without private groups nothing is made and nothing stored.
    addUser("jdoe", JDOE_DN, 5001, 5001);
    for (ADObject none : {GroupObjectHelper::findGroupByUnixName("jdoe", false, 0x3),
                          GroupObjectHelper::findGroupByGID(5001, false, 0x3)}) {
        // Both cache bits were set, so a miss could have been remembered. It is not, because the
        // lookup was told to leave private groups out and cannot say that none exists.
        EXPECT_FALSE(hasObject(none));
        EXPECT_FALSE(negative(none));
    }
}

TEST_F(GroupLookup, MissesAreRememberedOnlyAfterCleanAnswers)
{
    // The tables are empty but the schema answers without error, so the miss is certain and may be
    // remembered.
    ADObject miss = GroupObjectHelper::findGroupByGID(55555, true, 0x3);
    EXPECT_TRUE(negative(miss));
    EXPECT_TRUE(negative(GroupObjectHelper::findGroupByUnixName("nobody", true, 0x3)));
    // Both bits are needed.
    EXPECT_FALSE(negative(GroupObjectHelper::findGroupByGID(55555, true, 0x1)));
    EXPECT_FALSE(negative(GroupObjectHelper::findGroupByGID(55555, true, 0x2)));
    // An unreachable directory, or a level that failed otherwise: nothing
    // stored, nothing raised.
    for (void (*failure)() : {&serverDown, &timeLimit}) {
        // Makes the schema's lookups fail. The cache bits are the same as in the clean misses
        // above, so the failure is the only reason that no negative entry appears.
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
    {
        // The group ignore list of the agent service.
        scope.agent.daemon = true;
        ScopedKey key("nss.group.ignore", "staff");
        ADObject ignored = GroupObjectHelper::findGroupByUnixName("staff", true, 0x1);
        EXPECT_FALSE(hasObject(ignored));
        // Switched off again so that the checks below run as an ordinary client.
        scope.agent.daemon = false;
    }

    // Forgets the questions asked so far. An empty list afterwards proves that the canonical name
    // was turned away before it reached the schema.
    schema->questions.clear();
    ADObject canonical = GroupObjectHelper::findGroupByUnixName("vexo.test/Groups/staff", true, 0x3);
    EXPECT_FALSE(canonical);
    EXPECT_TRUE(schema->questions.empty());

    schema->unixObjects = false;
    // The fixture's capture uses the default level, and this record needs the finer one.
    RecordCapture trace("base.objecthelper.group", Logger::TRACE);
    EXPECT_FALSE(GroupObjectHelper::findGroupByUnixName("staff", true, 0x3));
    EXPECT_EQ(RecordCapture::count("Schema LOOKUP does not support Unix objects"), 1U);
}

TEST_F(GroupLookup, PrivateGroupCarriesTheOverriddenName)
{
    addUser("jdoe", JDOE_DN, 5001, 5001);
    ADObject user = schema->usersById[5001];
    // The flag and the name are set together, and the group is made directly from the user,
    // without a lookup in between.
    user["_UnixnameOver"] = "true";
    user["_OverriddenName"] = "johnd";
    ADObject group = GroupObjectHelper::makeAutoPrivateGroup(user);
    EXPECT_EQ(valueOf(group, "_MembersOvrd"), "johnd");
}

// The account-name lookups see the joined domain's binding and, for a
// plain name, a global catalog.
class GroupNameLookup : public GroupLookup {
protected:
    // The agent gets plain pointers to members of this fixture, so they are valid only while the
    // fixture lives. The key for the child domain is spelled as in the names that the tests look
    // up.
    GroupNameLookup()
    {
        scope.agent.bindings["VEXO.TEST"] = &scope.binding;
        scope.agent.bindings["child.vexo.test"] = &child;
        scope.agent.gcBinding = &catalog;
    }
    // The group is not entered in the schema's tables, so it can be found only through the
    // attribute search, once a test has put it in the answers of the domain or of the catalog.
    ADObject directoryGroup(const char* name, const char* dn)
    {
        ADObject group(dn);
        group["sAMAccountName"] = name;
        return group;
    }

    ScriptedCacheBinding child{&scope.agent, "CHILD.VEXO.TEST"};
    ScriptedCacheBinding catalog{&scope.agent, "$"};
};

TEST_F(GroupNameLookup, PlainNamesSearchTheDomainThenTheCatalogQualifiedOnlyTheirDomain)
{
    RecordCapture trace("base.objecthelper.group", Logger::TRACE);
    ADObject staff = directoryGroup("staff", "CN=staff,CN=Groups,DC=vexo,DC=test");
    scope.agent.byAttr["staff"] = staff;
    EXPECT_EQ(GroupObjectHelper::findGroupBySamAccountName("staff", 0x2), staff);
    EXPECT_EQ(RecordCapture::count("findGroupBySamAccountName: name=staff cacheOps=0x2"), 1U);
    ADObject far = directoryGroup("far", "CN=far,CN=Groups,DC=child,DC=vexo,DC=test");
    // Known to the catalog alone, so finding it proves that the search went beyond the joined
    // domain.
    scope.agent.gcByAttr["far"] = far;
    EXPECT_EQ(GroupObjectHelper::findGroupBySamAccountName("far", 0x2), far);
    // Qualified with its domain: that domain only, no catalog.
    EXPECT_FALSE(GroupObjectHelper::findGroupBySamAccountName("far@child.vexo.test", 0x2));
    const auto& searches = scope.agent.attrSearches;
    // An ASSERT, because the checks below index the list. Domain and catalog are handed over in
    // one search, so three lookups make three entries.
    ASSERT_EQ(searches.size(), 3U);
    EXPECT_EQ(searches[0].what, "Group:sAMAccountName=staff");
    EXPECT_EQ(searches[0].binding, &scope.binding);
    EXPECT_EQ(searches[0].gc, &catalog);
    EXPECT_EQ(searches[1].gc, &catalog);
    // The domain part is cut off before the search and only chooses the binding. The catalog knows
    // "far", but a null catalog is passed, so the qualified lookup misses.
    EXPECT_EQ(searches[2].what, "Group:sAMAccountName=far");
    EXPECT_EQ(searches[2].binding, &child);
    EXPECT_EQ(searches[2].gc, nullptr);
    EXPECT_EQ(RecordCapture::count("Can't find group 'far@child.vexo.test'"), 1U);
}

TEST_F(GroupNameLookup, AMissIsRememberedOnlyWithReadAndWrite)
{
    // Reading or writing alone gives a plain miss. A negative entry is made only when both bits
    // are set, as in the last lookup below.
    for (const CacheOps ops : {CacheOps{0x1}, CacheOps{0x2}}) {
        ADObject miss = GroupObjectHelper::findGroupBySamAccountName("nobody", ops);
        EXPECT_FALSE(hasObject(miss)) << ops;
        EXPECT_FALSE(negative(miss)) << ops;
    }
    ADObject miss = GroupObjectHelper::findGroupBySamAccountName("nobody@child.vexo.test", 0x3);
    EXPECT_TRUE(negative(miss));
    EXPECT_EQ(RecordCapture::count("Can't find group 'nobody@child.vexo.test'"), 1U);
}

TEST_F(GroupNameLookup, ByNameChoosesTheCanonicalOrTheAccountLookup)
{
    ADObject staff = directoryGroup("staff", "CN=staff,CN=Groups,DC=vexo,DC=test");
    scope.agent.byAttr["staff"] = staff;
    EXPECT_EQ(GroupObjectHelper::findGroupByName("staff", 0x2), staff);
    // A canonical name goes to the canonical lookup, never to the account
    // search: of the wrong form, it finds an empty object.
    ADObject canonical = GroupObjectHelper::findGroupByName("abc/def", 0x2);
    // The handle is set but holds no object, so callers must test with hasObject() and not with
    // the handle alone.
    EXPECT_TRUE(canonical);
    EXPECT_FALSE(hasObject(canonical));
    EXPECT_FALSE(hasObject(GroupObjectHelper::findGroupByCanonicalName("abc/def", 0x2)));
    // The one search is the one for "staff"; neither canonical lookup added another.
    EXPECT_EQ(scope.agent.attrSearches.size(), 1U);
}

TEST_F(GroupNameLookup, AnyNameFallsBackBothWays)
{
    // A plain name that is no Unix name but an account name.
    ADObject admins = directoryGroup("Domain Admins", "CN=Domain Admins,CN=Users,DC=vexo,DC=test");
    scope.agent.byAttr["Domain Admins"] = admins;
    // The schema is asked first and has no such Unix name, then the account search finds the
    // group. The last question recorded confirms that the first step took place.
    EXPECT_EQ(GroupObjectHelper::findGroupByAnyName("Domain Admins", true, 0x2), admins);
    EXPECT_EQ(schema->questions.back(), "name Domain Admins");
    // A Unix name answers first.
    ADObject staff = addGroup("staff", 10001);
    EXPECT_EQ(GroupObjectHelper::findGroupByAnyName("staff", true, 0x2), staff);
    // Still one, from the lookup before: the Unix name was answered by the schema, so no account
    // search was made.
    EXPECT_EQ(scope.agent.attrSearches.size(), 1U);
    // A name with '@' that is no account name is tried as a Unix name whole;
    // a negative entry of the account search is no answer.
    ADObject odd = addGroup("x@vexo.test", 10002);
    // With '@' the order is reversed. The account search for "x" misses and, with both bits set,
    // yields a negative entry; this is passed over so that the whole name can still be tried as a
    // Unix name.
    EXPECT_EQ(GroupObjectHelper::findGroupByAnyName("x@vexo.test", true, 0x3), odd);
    ASSERT_EQ(scope.agent.attrSearches.size(), 2U);
    EXPECT_EQ(scope.agent.attrSearches[1].what, "Group:sAMAccountName=x");
    // Neither: the Unix lookup's miss.
    EXPECT_TRUE(negative(GroupObjectHelper::findGroupByAnyName("y@vexo.test", true, 0x3)));
}

}  // namespace
}  // namespace vexo::test
