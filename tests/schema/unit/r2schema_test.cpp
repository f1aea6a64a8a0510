// The RFC 2307 zone schema: its factory row, markers and tables (against
// golden files written from the standard zone's with the posix rows), its
// extension objects' attribute list, its filters, its new extension
// objects and the zones it lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/bgpagedsearch.h"
#include "objecthelper/extschema.h"
#include "schema/kivschemar2.h"
#include "tests/schema/support/table_text.h"
#include "tests/schema/support/zone_directory.h"

namespace vexo::test::r2 {
namespace {

const std::string ZONE_DN = "CN=vx-zone7,CN=Zones,DC=vexolab,DC=test";

TEST(KIVSchemaR2, FactoryMarkersAndTables)
{
    // The factory string holds type and version around a colon: "KIV_RFC_2307:7" gives the type
    // KIV_RFC_2307, and the version does not show in getType.
    std::unique_ptr<ExtSchema> made = createSchema("KIV_RFC_2307:7", ZONE_DN, 1);
    auto* r2 = dynamic_cast<KIVSchemaR2*>(made.get());
    // Stops the test here on a wrong type, as the lines below go through the pointer.
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->getType(), "KIV_RFC_2307");
    EXPECT_EQ(r2->zoneDN(), ZONE_DN);
    EXPECT_EQ(r2->zoneLevel(), 1);
    EXPECT_TRUE(r2->supportsExtensionObjects());

    struct Row {
        int version;
        const char* computer;
        const char* user;
        const char* group;
        const char* golden;
    };
    // The markers of extension objects follow the zone's version, and not by the same number: a
    // version 7 zone writes computers as version 3 and users as version 5.
    const Row rows[] = {
        {5, "$VexoComputerVersion2", "$VexoUserVersion3", "$VexoGroupVersion3", "r2-v5.txt"},
        {7, "$VexoComputerVersion3", "$VexoUserVersion5", "$VexoGroupVersion5", "r2-v7.txt"},
    };
    for (const Row& row : rows) {
        KIVSchemaR2 schema(row.version, "", 1);
        EXPECT_EQ(schema.computerMarker(), row.computer) << row.version;
        EXPECT_EQ(schema.userMarker(), row.user) << row.version;
        EXPECT_EQ(schema.groupMarker(), row.group) << row.version;
        // The zone markers do not depend on the schema's own version: either one recognises zones
        // of versions 3, 5 and 7.
        EXPECT_EQ(schema.zoneVersionMarkers(),
                  (std::vector<std::string>{"$VexoZoneVersion3", "$VexoZoneVersion5", "$VexoZoneVersion7"}));
        EXPECT_EQ(tableText(schema), withoutComments(goldenText(row.golden))) << row.golden;
    }
}

TEST(KIVSchemaR2, ExtensionObjectAttributeList)
{
    const char* const* list = getR2ExtensionObjectAttrs();
    std::vector<std::string> names;
    // The list ends with a null pointer and carries no length, so the walk stops there.
    for (const char* const* name = list; *name != nullptr; ++name)
        names.push_back(*name);
    // Compared as vectors, so the order counts too. Beside the names a standard zone asks for, the
    // list has the posix attributes and whenCreated.
    EXPECT_EQ(names, (std::vector<std::string>{"keywords", "cn", "objectCategory", "managedBy", "displayName",
                                               "uSNChanged", "uid", "uidNumber", "gidNumber", "loginShell",
                                               "unixHomeDirectory", "gecos", "whenCreated"}));
    // A second call must give the same pointer and not an equal copy, since the list is known by
    // its address.
    EXPECT_EQ(getR2ExtensionObjectAttrs(), list);
    // Paged searches keep it by pointer.
    EXPECT_TRUE(isStaticAttrList(list));
}

TEST(KIVSchemaR2, IdAndNameFilters)
{
    KIVSchemaR2 schema(7, ZONE_DN, 1);
    // A standard schema of the same version and zone, to show which filters the RFC 2307 schema
    // takes over unchanged.
    KIVSchema standard(7, "Dynamic_Schema_2_0", ZONE_DN, 1);
    // The marker ends in a star, so users written under an older or newer extension version are
    // found as well.
    EXPECT_EQ(schema.getUnixIdFilter(500, "Person", nullptr), "(&(uidNumber=500)(displayName=$VexoUserVersion*))");
    // An id of -1 becomes 4294967295 as an unsigned value. The directory may hold the same 32 bits
    // as a signed number, so the filter asks for both spellings.
    EXPECT_EQ(schema.getUnixIdFilter(static_cast<uint32_t>(-1), "Group", nullptr),
              "(&(|(gidNumber=4294967295)(gidNumber=-1))(displayName=$VexoGroupVersion*))");
    // Computers have no posix id attribute here and use the standard zone's filter.
    EXPECT_EQ(schema.getUnixIdFilter(5, "Computer", nullptr), standard.getUnixIdFilter(5, "Computer", nullptr));
    EXPECT_EQ(schema.getUnixNameFilter("j(d*", "Person", nullptr),
              "(&(uid=j\\(d\\*)(displayName=$VexoUserVersion*))");
    // Only user names move to the uid attribute. Groups are still found by CN or by the login
    // keyword, as the next check spells out.
    EXPECT_EQ(schema.getUnixNameFilter("jdoe", "Group", nullptr), standard.getUnixNameFilter("jdoe", "Group", nullptr));
    EXPECT_EQ(schema.getUnixNameFilter("jdoe", "Group", nullptr),
              "(&(|(CN=jdoe)(keywords=login:jdoe))(displayName=$VexoGroupVersion*))");
}

TEST(KIVSchemaR2, NewExtensionObjectsCarryThePosixClass)
{
    KIVSchemaR2 schema(7, ZONE_DN, 1);
    ADObject user = zoneEntry("CN=Alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    user.setSID("S-1-5-21-1-2-3-1104");
    // The value picks the kind of extension to make: 1 for a user here, 4 for the group and 2 for
    // the computer further down.
    user["_ExtensionsFilter"] = 1;
    user["_UnixName"] = "r2alice";
    user["_Uid"] = "63001";
    user["_ParentLink"] = "S-1-5-21-1-2-3-1104";
    // Two of the values are marked unchanged and _Uid is left dirty, so the checks below can tell
    // whether the flag travels with each value.
    user["_UnixName"].m_dirty = false;
    user["_ParentLink"].m_dirty = false;
    ADObject made = schema.makeExtendedObject(user, nullptr);
    EXPECT_EQ(made["objectClass"].m_values, (ADValues{"serviceConnectionPoint", "posixAccount"}));
    EXPECT_FALSE(made["objectClass"].m_dirty);
    EXPECT_EQ(entryValue(made, "displayName"), "$VexoUserVersion5");
    // Plain rows: copies of the target's values, dirty as the target's are.
    EXPECT_EQ(entryValue(made, "uidNumber"), "63001");
    EXPECT_TRUE(made["uidNumber"].m_dirty);
    EXPECT_EQ(entryValue(made, "uid"), "r2alice");
    EXPECT_FALSE(made["uid"].m_dirty);
    // Only the parent link is packed into keywords. The name and the uid have attributes of their
    // own in this zone, so no login: or uid: keyword appears.
    EXPECT_EQ(made["keywords"].m_values, ADValues{"parentLink:S-1-5-21-1-2-3-1104"});
    // The one value packed in here came from _ParentLink, whose flag was cleared above.
    EXPECT_FALSE(made["keywords"].m_dirty);

    ADObject group = zoneEntry("CN=staff,OU=vexo,DC=vexolab,DC=test", "", "Group", "");
    group.setSID("S-1-5-21-1-2-3-1200");
    group["_ExtensionsFilter"] = 4;
    group["_UnixName"] = "r2staff";
    group["_Gid"] = "63100";
    ADObject groupExt = schema.makeExtendedObject(group, nullptr);
    EXPECT_EQ(groupExt["objectClass"].m_values, (ADValues{"serviceConnectionPoint", "posixGroup"}));
    EXPECT_FALSE(groupExt["objectClass"].m_dirty);
    EXPECT_EQ(entryValue(groupExt, "gidNumber"), "63100");

    ADObject computer = zoneEntry("CN=h1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");
    computer.setSID("S-1-5-21-1-2-3-1105");
    computer["_ExtensionsFilter"] = 2;
    computer["dNSHostName"] = "h1.vexolab.test";
    // A computer has no posix class to add, so the single class remains.
    EXPECT_EQ(schema.makeExtendedObject(computer, nullptr)["objectClass"].m_values,
              ADValues{"serviceConnectionPoint"});
}

TEST(KIVSchemaR2, ListsOnlyItsOwnZones)
{
    auto directory = std::make_shared<ZoneDirectory>();
    // The directory double finds its answer by the exact filter text, so a changed order of
    // markers would leave the search without a result.
    const std::string filter = "(&(|(objectCategory=Container)(objectCategory=OrganizationalUnit))(|"
                               "(displayName=$VexoZoneVersion3)(displayName=$VexoZoneVersion5)"
                               "(displayName=$VexoZoneVersion7)))";
    directory->answers[filter] = {zoneEntry(ZONE_DN, "0a6e0000-0000-0000-0000-000000000007", "_zone",
                                            "$VexoZoneVersion7")};
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    KIVSchemaR2 schema(7, ZONE_DN, 1);
    ADObjectList zones = schema.getZoneList(dc, "");
    // The list is checked before it is dereferenced, and its size before front() is used.
    ASSERT_TRUE(zones);
    ASSERT_EQ(zones->size(), 1U);
    EXPECT_EQ(entryValue(zones->front(), "_dn"), ZONE_DN);
    ASSERT_FALSE(directory->calls.empty());
    // The first request must be a paged search asking for _dn alone. Later calls are not checked.
    EXPECT_EQ(directory->calls[0], "paged " + filter + " _dn");
}

}  // namespace
}  // namespace vexo::test::r2
