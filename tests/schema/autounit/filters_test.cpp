// Auto-zone listings and search filters: the cap, the domains listed (each
// two-way domain once), the enumeration attributes and filters, the
// entries handed out, the category of a filter and the rewrite of a
// Unix-name search into an account-name search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/session_data.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/schema/autounit/auto_world.h"

namespace vexo::test {
namespace {

class AutoFilters : public ::testing::Test {
protected:
    AutoWorld world;
    AutoSchema schema;
};

// Every result of the schema's filter rewrite; type is read on entry.
struct Rewrite {
    bool answered = false;
    std::string filter = "untouched";
    std::string attribute = "untouched";
    int32_t value = -99;
    std::string comparison = "untouched";
    DSObjectType type = DS_ANY;
    bool map = true;
    bool iterate = true;
};

Rewrite rewrite(KIVSchema& schema, const std::string& attribute, const std::string& filter,
                DSObjectType type = DS_ANY)
{
    Rewrite out;
    out.type = type;
    out.answered = schema.transformSchemaSearchFilter(attribute, "", filter, nullptr, out.filter, out.attribute,
                                                      out.value, out.comparison, out.type, out.map, out.iterate);
    return out;
}

TEST_F(AutoFilters, SearchCap)
{
    struct Row {
        const char* value;
        int cap;
    };
    const Row rows[] = {{"", 1000}, {"abc", 0}, {" -1", -1}, {"25x", 25}, {"0", 0}, {"+7", 7}};
    for (const Row& row : rows) {
        ScopedKey key("auto.schema.search.return.max", row.value);
        EXPECT_EQ(schema.limitSearchCount(5), row.cap) << "'" << row.value << "'";
    }
}

TEST_F(AutoFilters, ADirectoryListingEndsAtTheCap)
{
    ScopedKey cap("auto.schema.search.return.max", "2");
    SessionData session;
    SessionCursor& cursor = session.cursor(DS_USER);
    cursor.started = true;
    cursor.returned = 2;
    cursor.domainIndex = 1;
    EXPECT_FALSE(schema.nextItem(session, DS_USER));
    EXPECT_TRUE(cursor.ended);
    EXPECT_EQ(cursor.domainIndex, 0);
}

TEST_F(AutoFilters, CacheIterationOnlyForUsersAndGroups)
{
    ScopedKey iterate("auto.schema.iterate.cache", "true");
    SessionData session;
    for (DSObjectType type : {DS_COMPUTER, DS_HOST}) {
        try {
            schema.nextItem(session, type);
            FAIL() << "no exception";
        } catch (const BaseException& e) {
            EXPECT_EQ(e.rc(), 1004);
            EXPECT_NE(std::string(e.what()).find("Illegal DSObjectType value in  AutoSchema::nextItem: " +
                                                 std::to_string(type)),
                      std::string::npos)
                << e.what();
        }
    }
    SessionCursor& cursor = session.cursor(DS_COMPUTER);
    cursor.started = true;
    try {
        schema.currentItem(session, DS_COMPUTER);
        FAIL() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_NE(std::string(e.what()).find("Illegal DSObjectType value in  AutoSchema::currentItem: 4"),
                  std::string::npos);
    }
    EXPECT_FALSE(cursor.ended);
}

TEST_F(AutoFilters, EachTwoWayDomainIsListedOnce)
{
    world.agent.domainInfo->clear();
    world.agent.addDomain("ONE.TEST", "S-1-5-21-1-1-1", 3);
    world.agent.addDomain("TWO.TEST", "S-1-5-21-2-2-2", 1);
    world.agent.addDomain("THREE.TEST", "S-1-5-21-3-3-3", 3);
    EXPECT_EQ(schema.getEnumerationBase(DS_USER, 0), "DC=ONE,DC=TEST");
    EXPECT_EQ(schema.getEnumerationBase(DS_USER, 1), "DC=THREE,DC=TEST");
    EXPECT_EQ(schema.getEnumerationBase(DS_USER, 2), "");
    EXPECT_EQ(records("getEnumerationwBase skipping domain TWO.TEST"), 2U);
    EXPECT_EQ(records("getEnumerationwBase for domain THREE.TEST"), 1U);
    ScriptedCacheBinding three(&world.agent, "THREE.TEST");
    world.agent.bindings["THREE.TEST"] = &three;
    EXPECT_EQ(schema.getEnumerationBind(1), &three);
    try {
        schema.getEnumerationBind(2);
        FAIL() << "no exception";
    } catch (const DomainNotFoundException& e) {
        EXPECT_NE(std::string(e.what()).find("No more domains"), std::string::npos);
    }
    EXPECT_EQ(records("getEnumerationBind for index 2"), 1U);
}

TEST_F(AutoFilters, WithoutTwoWayDomainsTheJoinedDomainIsListed)
{
    world.agent.domainInfo->clear();
    EXPECT_EQ(schema.getEnumerationBase(DS_GROUP, 0), "DC=VEXOLAB,DC=TEST");
    EXPECT_EQ(schema.getEnumerationBase(DS_GROUP, 1), "");
    world.agent.addDomain("TWO.TEST", "S-1-5-21-2-2-2", 2);
    EXPECT_EQ(schema.getEnumerationBase(DS_GROUP, 0), "DC=VEXOLAB,DC=TEST");
    EXPECT_EQ(schema.getEnumerationBase(DS_HOST, 0), "");
    EXPECT_EQ(records("Skip enumeration of category 'ipHost' on auto schema."), 1U);
    setHelperAgent(nullptr);
    EXPECT_EQ(schema.getEnumerationBase(DS_USER, 0), "");
    EXPECT_THROW(schema.getEnumerationBind(0), DomainNotFoundException);
    setHelperAgent(&world.agent);
}

TEST_F(AutoFilters, EnumerationAttributesAndFilters)
{
    for (DSObjectType type : {DS_USER, DS_SHADOW, DS_USER_ALIAS}) {
        EXPECT_EQ(schema.getEnumerationFilter(type), "(&(objectClass=user)(objectCategory=person))");
        EXPECT_EQ(schema.getEnumerationAttrs(type), UserObjectHelper::attrList());
    }
    EXPECT_EQ(schema.getEnumerationFilter(DS_GROUP), "(objectCategory=group)");
    EXPECT_EQ(schema.getEnumerationAttrs(DS_GROUP), GroupObjectHelper::attrList());
    EXPECT_EQ(schema.getEnumerationFilter(DS_NETGROUP), "(objectCategory=noGroupsInWorkstationMode)");
    EXPECT_EQ(schema.getEnumerationAttrs(DS_COMPUTER), GroupObjectHelper::attrList());
    ScopedKey membership("agentrix.get.group.membership", "false");
    EXPECT_EQ(schema.getEnumerationFilter(DS_GROUP), "(objectCategory=noGroupsInWorkstationMode)");
}

TEST_F(AutoFilters, EnumeratedEntriesThatAreSkipped)
{
    CacheOps ops = 7;
    ADObject nis = AutoWorld::object("ipHost", "h", "");
    nis["_UnixName"] = "h";
    EXPECT_FALSE(schema.getEnumerationObject(nis, "ipHost", ops));
    ADObject nisServers = AutoWorld::group("nis", 1300);
    nisServers["_UnixName"] = "nis";
    nisServers["displayName"] = "zone_nis_servers";
    EXPECT_FALSE(schema.getEnumerationObject(nisServers, "Group", ops));
    ADObject builtin = AutoWorld::object("Group", "Administrators", "S-1-5-32-544");
    builtin["_UnixName"] = "administrators";
    EXPECT_FALSE(schema.getEnumerationObject(builtin, "Group", ops));
    ADObject disabled = AutoWorld::user("off");
    disabled["_UnixName"] = "off";
    disabled["userAccountControl"] = "514";
    EXPECT_FALSE(schema.getEnumerationObject(disabled, "Person", ops));
    ADObject plain = AutoWorld::user("plain");
    EXPECT_FALSE(schema.getEnumerationObject(plain, "Person", ops));
    ADObject staff = AutoWorld::group("staff", 1200);
    staff["_UnixName"] = "staff";
    {
        ScopedKey membership("agentrix.get.group.membership", "false");
        EXPECT_FALSE(schema.getEnumerationObject(staff, "Group", ops));
    }
    EXPECT_EQ(records("Skip enumeration of category 'ipHost' on auto schema."), 1U);
}

TEST_F(AutoFilters, CategoryOfAFilter)
{
    struct Row {
        const char* filter;
        const char* membership;
        DSObjectType type;
        const char* after;
    };
    const Row rows[] = {
        {"(&(objectClass=group)(cn=x))", "", DS_GROUP, "(&(objectClass=group)(cn=x))"},
        {"(&(ObjectCategory=Group)(cn=x))", "", DS_GROUP, "(&(ObjectCategory=Group)(cn=x))"},
        {"(objectClass=group)", "false", DS_GROUP, "(objectClass=noGroupsInWorkstationMode)"},
        {"(&(objectCategory=Person)(cn=x))", "false", DS_USER, "(&(objectCategory=Person)(cn=x))"},
        {"(objectclass=user)", "", DS_USER, "(objectclass=user)"},
    };
    for (const Row& row : rows) {
        ScopedKey membership("agentrix.get.group.membership", row.membership);
        std::string filter = row.filter;
        DSObjectType type = DS_HOST;
        schema.getCategoryFromFilter(filter, type);
        EXPECT_EQ(type, row.type) << row.filter;
        EXPECT_EQ(filter, row.after) << row.filter;
    }
    // Neither a user nor a group: the standard zone's reading, which names
    // no class here and refuses, the filter unchanged.
    std::string filter = "(cn=x)";
    DSObjectType type = DS_HOST;
    try {
        schema.getCategoryFromFilter(filter, type);
        ADD_FAILURE() << "a filter without a class was accepted";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), -7);
        EXPECT_NE(std::string(e.what()).find("Can't determine category or objectClass from search filter: (cn=x)"),
                  std::string::npos);
    }
    EXPECT_EQ(filter, "(cn=x)");
}

TEST_F(AutoFilters, UnixNameSearchesBecomeAccountNameSearches)
{
    struct Row {
        const char* format;
        const char* filter;
        const char* expected;
        bool iterate;
    };
    const Row rows[] = {
        {"SAM", "(&(objectClass=user)(_UnixName=alice))", "(&(objectClass=user)(sAMAccountName=alice))", false},
        {"NTLM", "(&(objectClass=user)(_UnixName=VEXOLAB+alice))", "(&(objectClass=user)(sAMAccountName=alice))",
         false},
        {"ntlm", "(&(objectClass=user)(_UnixName=vexolab+alice))", "(&(objectClass=user)(sAMAccountName=alice))",
         false},
        {"NTLM", "(&(objectClass=user)(_UnixName=OTHER+alice))", "(&(objectClass=user)(sAMAccountName=OTHER+alice))",
         false},
        {"UPN", "(&(objectClass=user)(_UnixName=alice@VexoLab.Test))", "(&(objectClass=user)(sAMAccountName=alice))",
         false},
        {"UPN", "(&(objectClass=user)(_UnixName=alice@other.test))",
         "(&(objectClass=user)(sAMAccountName=alice@other.test))", false},
        {"SAM", "(&(objectCategory=person)(_UnixName = * ))", "(&(objectCategory=person)(sAMAccountName = * ))",
         true},
        {"SAM", "(&(objectClass=group)(_UnixName=*))", "(&(objectClass=group)(sAMAccountName=*))", true},
    };
    ScopedKey map("auto.schema.search.map.unixname.to.cn", "false");
    for (const Row& row : rows) {
        ScopedKey format("auto.schema.name.format", row.format, "SAM");
        const Rewrite out = rewrite(schema, "_UnixName", row.filter);
        ASSERT_TRUE(out.answered) << row.filter;
        EXPECT_EQ(out.filter, row.expected) << row.format << " " << row.filter;
        EXPECT_EQ(out.comparison, "none");
        EXPECT_EQ(out.iterate, row.iterate) << row.filter;
        EXPECT_FALSE(out.map);
        EXPECT_EQ(out.value, 0);
        EXPECT_TRUE(out.attribute.empty());
    }
    EXPECT_EQ(records("Use _UnixName iteration for filter '(&(objectCategory=person)(_UnixName = * ))'"), 1U);
}

TEST_F(AutoFilters, RewriteEdgeCases)
{
    ScopedKey map("auto.schema.search.map.unixname.to.cn", "false");
    // A NIS-map search is left alone: nothing written.
    const Rewrite nis = rewrite(schema, "_UnixName", "(cn=x)", DS_HOST);
    EXPECT_FALSE(nis.answered);
    EXPECT_EQ(nis.filter, "untouched");
    EXPECT_EQ(nis.type, DS_HOST);
    // Groups switched off: the group search finds nothing.
    {
        ScopedKey membership("agentrix.get.group.membership", "false");
        const Rewrite out = rewrite(schema, "cn", "(objectClass=group)");
        EXPECT_TRUE(out.answered);
        EXPECT_EQ(out.type, DS_GROUP);
        EXPECT_EQ(out.filter, "(objectClass=noGroupsInWorkstationMode)");
    }
    // The search attribute must be in the filter.
    try {
        (void)rewrite(schema, "_UnixName", "(&(objectClass=user)(uid=x))");
        FAIL() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), 16);
        EXPECT_NE(std::string(e.what()).find(
                      "zoneSearch: Missing expected attribute: _UnixName filter: (&(objectClass=user)(uid=x))"),
                  std::string::npos);
    }
    // With the key at its default the standard zone's rewrite answers, also
    // through the cache's form of the call.
    ScopedKey standard("auto.schema.search.map.unixname.to.cn", "");
    const std::string filter = "(&(objectClass=user)(_UnixName=alice))";
    const Rewrite old = rewrite(schema, "_UnixName", filter);
    EXPECT_TRUE(old.answered);
    EXPECT_EQ(records("Use old behavior, transforming _UnixName to cn"), 1U);
    Rewrite kiv;
    kiv.type = DS_ANY;
    kiv.answered = schema.KIVSchema::transformSchemaSearchFilter("_UnixName", "", filter, nullptr, kiv.filter,
                                                                 kiv.attribute, kiv.value, kiv.comparison, kiv.type,
                                                                 kiv.map, kiv.iterate);
    EXPECT_EQ(old.filter, kiv.filter);
    EXPECT_EQ(old.type, kiv.type);
    EXPECT_NE(old.filter, filter) << "the standard zone's rewrite changed nothing";
    const SchemaSearchFilter slot = schema.transformSchemaSearchFilter("_UnixName", "", filter);
    EXPECT_EQ(slot.filter, kiv.filter);
}

}  // namespace
}  // namespace vexo::test
