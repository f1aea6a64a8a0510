// The standard zone's attribute tables against the golden files (typed
// from the tables of the zone data and of the AIX and HP-UX attributes),
// and the attribute lists a standard zone asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objecthelper/objecthelper.h"
#include "schema/kivschema.h"
#include "tests/schema/support/table_text.h"
#include "tests/support/build_paths.h"

namespace vexo::test {
namespace {

TEST(KIVSchemaTables, MatchTheGoldenFiles)
{
    // Golden files may carry comments, which are stripped before the comparison. The rest must
    // match exactly, so a changed row in a table needs the same change in the file.
    EXPECT_EQ(tableText(KIVSchema(5, "Dynamic_Schema_2_0", "", 1)), withoutComments(goldenText("kiv-v5.txt")));
    EXPECT_EQ(tableText(KIVSchema(6, "Dynamic_Schema_2_0", "", 1)), withoutComments(goldenText("kiv-v6.txt")));
    // Versions below 5 take the version 5 tables, above 6 the version 6 ones.
    EXPECT_EQ(tableText(KIVSchema(-1, "t", "", 1)), tableText(KIVSchema(5, "t", "", 1)));
    EXPECT_EQ(tableText(KIVSchema(9, "t", "", 1)), tableText(KIVSchema(6, "t", "", 1)));
}

// Finds one row by table and attribute name. An unknown table and an unknown attribute both end in
// std::out_of_range, the first from the throw at the end and the second from at(). The reference
// points into the schema's own table, so the schema must outlive it.
const ExtAttr& row(const KIVSchema& schema, const char* table, const char* name)
{
    for (const auto& [field, map] : schema.attributeTables()) {
        if (std::string(field) == table)
            return map->at(name);
    }
    throw std::out_of_range(table);
}

TEST(KIVSchemaTables, SizesUnixNameAndSeparators)
{
    for (int version : {5, 6}) {
        KIVSchema schema(version, "Dynamic_Schema_2_0", "", 1);
        std::vector<std::size_t> sizes;
        for (const auto& entry : schema.attributeTables())
            sizes.push_back(entry.second->size());
        // Sizes stand in the order attributeTables() gives the tables, so a moved table fails here
        // as well as a grown one. Both versions have the same sizes: the version changes where a
        // value is kept, not how many rows there are.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{103, 12, 7, 15, 122, 12, 1, 1, 1, 1, 1, 1, 1,
                                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1}))
            << version;
        // Version 5 keeps the Unix name in the cn attribute itself. Version 6 packs it among the
        // keywords as login, which is why crammed is true only there.
        const char* unixName = version == 6 ? "login" : "cn";
        for (const char* table : {"m_userAttributes", "m_groupAttributes"}) {
            const ExtAttr& name = row(schema, table, "_UnixName");
            EXPECT_EQ(name.name, unixName);
            EXPECT_EQ(name.crammed, version == 6);
            EXPECT_FALSE(name.multiValued);
            EXPECT_FALSE(name.fromTarget);
        }
        // Local users and groups use login under both versions, unlike the two tables above.
        for (const char* table : {"m_localUserAttributes", "m_localGroupAttributes"})
            EXPECT_EQ(row(schema, table, "_UnixName").name, "login") << version;
        const ExtAttr& members = row(schema, "m_localGroupAttributes", "_Members");
        // Without a separator the two checks below would go through an empty pointer.
        ASSERT_TRUE(members.separator);
        EXPECT_EQ(members.separator->separator, ",");
        EXPECT_FALSE(members.separator->keepEmpty);
        // Local-only AIX and HP-UX entries are for local users alone; the
        // AIX group rows go to both group tables.
        EXPECT_EQ(row(schema, "m_localUserAttributes", "_auditFlag").name, "hpux.u_auditflag");
        EXPECT_EQ(row(schema, "m_userAttributes", "_Hpux_u_bootauth").name, "hpux.u_bootauth");
        // The table name is known to be right from the check above, so the exception can only come
        // from the missing row.
        EXPECT_THROW((void)row(schema, "m_userAttributes", "_auditFlag"), std::out_of_range);
        EXPECT_EQ(row(schema, "m_groupAttributes", "_Registry").name, "aix.registry");
        EXPECT_EQ(row(schema, "m_localGroupAttributes", "_Registry").name, "aix.registry");
    }
}

TEST(KIVSchemaTables, CopiesShareTheSeparator)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    // A weak pointer watches the separator without adding to its use count.
    std::weak_ptr<const schemaAttrSeparator> held;
    {
        ExtAttr copy = row(schema, "m_localGroupAttributes", "_Members");
        held = copy.separator;
        // One owner is the schema's row and the other the copy, so copying a row shares the
        // separator and does not clone it.
        EXPECT_EQ(held.use_count(), 2);
    }
    // Only the schema's row is left, which also shows that no other table or row holds this
    // separator.
    EXPECT_EQ(held.use_count(), 1);
}

std::vector<std::string> added(KIVSchema& schema, const char* category)
{
    // addAttributes appends plain C strings. They are turned into std::string so that the
    // comparison is by text and not by address.
    std::vector<const char*> list;
    schema.addAttributes(category, list);
    return {list.begin(), list.end()};
}

TEST(KIVSchemaAttributeLists, AddedNamesByCategory)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    using Names = std::vector<std::string>;
    EXPECT_EQ(added(schema, "automount"), (Names{"description", "adminDescription", "wWWHomePage"}));
    EXPECT_EQ(added(schema, "automountMap"), (Names{"description", "adminDescription"}));
    EXPECT_EQ(added(schema, "ipHost"), (Names{"description", "adminDescription"}));
    EXPECT_EQ(added(schema, "Container"), Names{"wbemPath"});
    EXPECT_EQ(added(schema, "Person"), Names{});
    // The category is matched by exact case: ipHost adds two names and IPHOST none.
    EXPECT_EQ(added(schema, "IPHOST"), Names{});
}

TEST(KIVSchemaAttributeLists, ExtensionObjectsShareOneList)
{
    KIVSchema five(5, "Dynamic_Schema_2_0", "", 1);
    KIVSchema six(6, "Dynamic_Schema_2_0", "", 1);
    const char* const* list = getExtensionObjectAttrs();
    EXPECT_EQ(getExtensionObjectAttrs(), list);
    std::vector<std::string> names;
    for (const char* const* name = list; *name != nullptr; ++name)
        names.emplace_back(*name);
    EXPECT_EQ(names, (std::vector<std::string>{"keywords", "cn", "objectCategory", "displayName", "managedBy",
                                               "uSNChanged"}));
    // Addresses are compared here, not contents. Both versions hand out the very same array, even
    // for a category nobody knows.
    for (const char* category : {"Person", "Group", "Computer", "xyz"}) {
        EXPECT_EQ(five.getAttrsForCategory(category), list) << category;
        EXPECT_EQ(six.getAttrsForCategory(category), list) << category;
    }
    // The id is looked up by the list's address, another reason why it must stay one static array.
    EXPECT_EQ(attrListId(list), 29U);
    // Categories without extension objects of this kind go to the general lists, again the same
    // array and not a copy.
    EXPECT_EQ(six.getAttrsForCategory("ipHost"), attrListForCategory("ipHost"));
    EXPECT_NE(six.getAttrsForCategory("ipHost"), list);
}

}  // namespace
}  // namespace vexo::test
