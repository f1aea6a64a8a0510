// The standard zone's enumeration filters and attribute lists, its
// handed-out objects, and the object type of a search filter.
#include <gtest/gtest.h>

#include "schema/kivschema.h"
#include "tests/schema/support/zone_directory.h"

namespace vexo::test {
namespace {

std::vector<std::string> names(const char* const* list)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i)
        out.emplace_back(list[i]);
    return out;
}

TEST(EnumerationFilter, ByType)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    const std::pair<DSObjectType, const char*> rows[] = {
        {DS_USER, "(displayName=$VexoUserVersion*)"},
        {DS_SHADOW, "(displayName=$VexoUserVersion*)"},
        {DS_USER_ALIAS, "(displayName=$VexoUserVersion*)"},
        {DS_GROUP, "(displayName=$VexoGroupVersion*)"},
        {DS_LOCAL_USER, "(displayName=$VexoLocalUserVersion*)"},
        {DS_LOCAL_GROUP, "(displayName=$VexoLocalGroupVersion*)"},
        {DS_NETGROUP, "(&(objectClass=classStore)(!(CN=\\01*)))"},
        {DS_NETWORK, "(&(objectClass=classStore)(!(CN=\\01*)))"},
        {DS_USER_ATTR, "(&(objectClass=classStore)(!(CN=\\01*)))"},
        {DS_AUTOMOUNT, "(&(displayName=$VexoAutomountVersion*)(!(CN=\\01*)))"},
        {DS_AUTOMOUNT_MAP, "(displayName=$VexoAutomountMapVersion*)"},
        {DS_NONE, "(displayName=)"},
        {DS_COMPUTER, "(displayName=)"},
        {DS_ANY, "(displayName=)"},
        {static_cast<DSObjectType>(40), "(displayName=)"},
    };
    for (const auto& [type, filter] : rows)
        EXPECT_EQ(schema.getEnumerationFilter(type), filter) << type;
}

TEST(EnumerationAttrs, ByTypeCategory)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    const std::vector<std::string> extension = {"keywords",    "cn",         "objectCategory",
                                                "displayName", "managedBy", "uSNChanged"};
    EXPECT_EQ(names(schema.getEnumerationAttrs(DS_USER)), extension);
    EXPECT_EQ(names(schema.getEnumerationAttrs(DS_SHADOW)), names(schema.getEnumerationAttrs(DS_USER)));
    EXPECT_EQ(names(schema.getEnumerationAttrs(DS_NONE)), extension);
    EXPECT_EQ(names(schema.getEnumerationAttrs(DS_ANY)), extension);
    EXPECT_EQ(schema.getEnumerationAttrs(DS_GROUP), schema.getAttrsForCategory("Group"));
    EXPECT_EQ(schema.getEnumerationAttrs(DS_HOST), schema.getAttrsForCategory("ipHost"));
    EXPECT_EQ(schema.getEnumerationAttrs(DS_AUTOMOUNT_MAP), schema.getAttrsForCategory("automountMap"));
    EXPECT_NE(names(schema.getEnumerationAttrs(DS_HOST)), extension);
}

TEST(EnumerationObject, AnExtensionWithoutTargetIsNotFound)
{
    auto directory = std::make_shared<ZoneDirectory>();
    ZoneKiv schema(directory);
    ADObject extension = zoneEntry("CN=gone,CN=Users,CN=z", "", "", "$VexoUserVersion4", {"parentLink:S-1-5-21-1-2-3-4"});
    EXPECT_EQ(raised([&] { schema.getEnumerationObject(extension, "Person", 7); }),
              "NotFoundException: Object not found rc 0");
}

struct CategoryRow {
    const char* filter;
    const char* rewritten;  // or the error text
    int type;               // the type written (-1: left as it was)
    bool fails;
};

TEST(CategoryFromFilter, Rows)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    const CategoryRow rows[] = {
        {"(&(objectClass=User)(uid=jdoe))", "(&(displayName=$VexoUserVersion*)(uid=jdoe))", 0, false},
        {"(&(objectClass=ipHost)(cn=a))", "(&(objectClass=ipHost)(cn=a))", 11, false},
        {"(&(ObjectCategory=Group)(gidNumber=5))", "(&(displayName=$VexoGroupVersion*)(gidNumber=5))", 1, false},
        {"(&(objectclass=user)(objectCategory=group))", "(&(objectclass=user)(displayName=$VexoGroupVersion*))", 1,
         false},
        {"(objectCategory=Person)", "(displayName=$VexoUserVersion*)", 0, false},
        {"(&(objectClass=computer)(cn=h))", "(&(objectcategory=serviceconnectionpoint)(cn=h))", 4, false},
        {"(objectCategory=Computer)", "(objectcategory=serviceconnectionpoint)", 4, false},
        {"(objectCategory=automountMap)", "(objectCategory=automountMap)", 26, false},
        {"(&(objectClass=person)(cn=a))",
         "LDAPException: filter too complex for Zone search: (&(objectClass=person)(cn=a)) rc -7", 0, true},
        {"(objectClass=LocalUser)",
         "LDAPException: filter must specify an well-know NIS or RFC2307 objectCategory: (objectClass=LocalUser) rc -7",
         5, true},
        {"(objectClass=nothing)",
         "LDAPException: filter must specify an well-know NIS or RFC2307 objectCategory: (objectClass=nothing) rc -7",
         27, true},
        {"(cn=a)", "LDAPException: Can't determine category or objectClass from search filter: (cn=a) rc -7", -1,
         true},
    };
    for (const CategoryRow& row : rows) {
        SCOPED_TRACE(row.filter);
        std::string filter = row.filter;
        DSObjectType type = static_cast<DSObjectType>(-1);
        const std::string error = raised([&] { schema.getCategoryFromFilter(filter, type); });
        EXPECT_EQ(static_cast<int>(type), row.type);
        if (row.fails) {
            EXPECT_EQ(error, row.rewritten);
            EXPECT_EQ(filter, row.filter);
        } else {
            EXPECT_EQ(error, "<no exception>");
            EXPECT_EQ(filter, row.rewritten);
        }
    }
}

}  // namespace
}  // namespace vexo::test
