// Extension types of objects, the tables and markers they choose, the
// names of new extension objects, the parent-link filters, and the
// categories' object types.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "adobject/entry_value.h"
#include "cache/enumeration_source.h"
#include "runtime/error_util.h"
#include "schema/kivschema.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

ADObject object(const char* category, const char* displayName = nullptr)
{
    ADObject made("CN=o,CN=Users,CN=z,DC=vexo,DC=test");
    if (category != nullptr)
        made["_objectCategory"] = category;
    if (displayName != nullptr)
        made["displayName"] = displayName;
    return made;
}

std::string failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const BadDataException& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(ExtensionTypes, ByCategoryThenMarker)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    struct Row {
        const char* category;
        const char* displayName;
        int type;
    };
    const Row rows[] = {
        {"Person", "$VexoGroupVersion4", 1},
        {"Person", nullptr, 1},
        {"Group", nullptr, 4},
        {"Computer", nullptr, 2},
        {"LocalUser", nullptr, 5},
        {"LocalGroup", nullptr, 6},
        {"NisNetgroup", nullptr, 7},
        {"IpProtocol", nullptr, 8},
        {"oncRpc", nullptr, 9},
        {"ipHost", nullptr, 10},
        {"nisMailAlias", nullptr, 11},
        {"ipService", nullptr, 12},
        {"ieee802Device", nullptr, 13},
        {"ipNetwork", nullptr, 14},
        {"IpNetmask", nullptr, 15},
        {"SolarisProject", nullptr, 16},
        {"BootableDevice", nullptr, 17},
        {"sunPrinter", nullptr, 18},
        {"SolarisAuthAttr", nullptr, 19},
        {"SolarisProfAttr", nullptr, 20},
        {"SolarisUserAttr", nullptr, 21},
        {"SolarisExecAttr", nullptr, 22},
        {"SolarisAuditUser", nullptr, 23},
        {"automount", nullptr, 24},
        {"automountMap", nullptr, 25},
        {"Container", "$VexoUserVersion4", 1},
        {"Container", "$VexoGroupVersion2", 4},
        {"Container", "$VexoComputerVersion3", 2},
        {"Container", "x$VexoUserVersion4", 0},
        {"Container", "$VexoComputerZoneVersion1", 35},
        {"Container", "$VexoZoneVersion2", 28},
        {"Container", "$VexoZoneVersion3", 30},
        {"Container", "$VexoZoneVersion4", 31},
        {"Container", "$VexoZoneVersion5", 32},
        {"Container", "$VexoZoneVersion6", 33},
        {"Container", "$VexoZoneVersion7", 34},
        {"Container", "$VexoZoneVersion9", 36},
        {"Container", "$VexoZoneVersion8", 0},
        {"Container", "$VexoZoneVersion*", 0},
        {"Container", "$VexoHostVersion1", 0},
        {"person", nullptr, 0},
    };
    for (const Row& row : rows) {
        ADObject o = object(row.category, row.displayName);
        EXPECT_EQ(schema.getExtType(o), row.type) << row.category << " " << (row.displayName ? row.displayName : "");
    }
    RecordCapture capture("base.schema.kiv");
    ADObject host = object("ipHost");
    (void)schema.getExtType(host);
    EXPECT_EQ(RecordCapture::count("get ext type 10 for CN=o,CN=Users,CN=z,DC=vexo,DC=test"), 1U);
}

TEST(ExtensionTypes, AttributeMapOfAnObject)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    const auto table = [&](ADObject o, int type) { return &schema.getExtAttrMap(o, type); };
    const auto named = [&](const char* field) {
        for (const auto& [name, map] : schema.attributeTables()) {
            if (std::string(name) == field)
                return map;
        }
        return static_cast<const ExtAttrMap*>(nullptr);
    };
    ADObject zone = object("Person");
    zone["_ExtensionsFilter"] = 26;
    EXPECT_EQ(table(zone, 7), named("m_zoneAttributes"));
    EXPECT_EQ(table(object("Person"), 7), named("m_netgroupAttributes"));
    EXPECT_EQ(table(object("Person"), 0), named("m_userAttributes"));
    EXPECT_EQ(table(object("Container"), 10), named("m_hostAttributes"));
    EXPECT_EQ(table(object("Container"), 13), named("m_etherAttributes"));
    EXPECT_EQ(table(object("Container"), 15), named("m_netmaskAttributes"));
    EXPECT_EQ(table(object("Container"), 36), named("m_zoneAttributes"));
    EXPECT_EQ(failure([&] { (void)table(object("Container"), 3); }),
              "Bad extension type for extension attribute map: Container");
    EXPECT_EQ(failure([&] { (void)table(object("Container"), 0); }),
              "Bad extension type for extension attribute map: Container");
}

TEST(ExtensionTypes, MarkersNamesAndIdKeywords)
{
    KIVSchema six(6, "Dynamic_Schema_2_0", "", 1);
    KIVSchema five(5, "Dynamic_Schema_2_0", "", 1);
    ADObject user = object("Person");
    user["_ExtensionsFilter"] = 1;
    EXPECT_EQ(six.checkExtensionFilter(user, 5), "$VexoUserVersion5");
    EXPECT_EQ(six.checkExtensionFilter(user, 0), "$VexoUserVersion4");
    EXPECT_EQ(five.checkExtensionFilter(user, 0), "$VexoUserVersion2");
    ADObject computer = object("Computer");
    computer["_ExtensionsFilter"] = 2;
    EXPECT_EQ(six.checkExtensionFilter(computer, 0), "$VexoComputerVersion3");
    ADObject group = object("Group");
    group["_ExtensionsFilter"] = 4;
    EXPECT_EQ(six.checkExtensionFilter(group, 3), "$VexoGroupVersion3");
    ADObject netgroup = object("NisNetgroup");
    netgroup["_ExtensionsFilter"] = 7;
    EXPECT_EQ(failure([&] { (void)six.checkExtensionFilter(netgroup, 0); }),
              "Bad extension filter (0x7) for dn:CN=o,CN=Users,CN=z,DC=vexo,DC=test category:NisNetgroup");

    EXPECT_EQ(six.getExtIdName("Person"), "uid");
    EXPECT_EQ(six.getExtIdName("Computer"), "uid");
    EXPECT_EQ(six.getExtIdName("Group"), "gid");
    EXPECT_EQ(failure([&] { (void)six.getExtIdName("LocalUser"); }),
              "Bad category for extension object ID name: LocalUser");

    const std::pair<const char*, const char*> patterns[] = {
        {"Person", "$VexoUserVersion*"},           {"user", "$VexoUserVersion*"},
        {"Computer", "$VexoComputerVersion*"},     {"Group", "$VexoGroupVersion*"},
        {"LocalUser", "$VexoLocalUserVersion*"},   {"LocalGroup", "$VexoLocalGroupVersion*"},
    };
    for (const auto& [category, pattern] : patterns)
        EXPECT_EQ(six.getZoneDisplayName(category), pattern) << category;
    EXPECT_EQ(failure([&] { (void)six.getZoneDisplayName("ipHost"); }), "Bad category for zone display name: ipHost");
}

TEST(ExtensionTypes, CommonNameOfANewExtension)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    ADObject computer = object("Computer");
    computer["_ExtensionsFilter"] = 2;
    computer["dNSHostName"] = "vx-comp1.vexo.test";
    ADObject extension("CN=e,DC=vexo,DC=test");
    EXPECT_EQ(schema.extTypeToCommonName(computer, extension), "vx-comp1.vexo.test");
    EXPECT_EQ(extension["cn"].m_values, ADValues{"vx-comp1.vexo.test"});
    EXPECT_TRUE(extension["cn"].m_dirty);
    EXPECT_FALSE(extension["cn"].m_serialized);

    ADObject user = object("Person");
    user["_ExtensionsFilter"] = 1;
    user["_UnixName"].add("alice", false, true);
    ADObject userExtension("CN=u,DC=vexo,DC=test");
    EXPECT_EQ(schema.extTypeToCommonName(user, userExtension), "alice");
    EXPECT_FALSE(userExtension["cn"].m_dirty);

    ADObject plain = object("Person");
    ADObject untouched("CN=n,DC=vexo,DC=test");
    EXPECT_EQ(failure([&] { (void)schema.extTypeToCommonName(plain, untouched); }),
              "Cannot map extension type to common name: 0x0");
    EXPECT_FALSE(untouched.attributeExists("cn", false));
}

TEST(ExtensionTypes, AppliedAndLastExtended)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    ADObject group = object("Person");
    group["_ExtensionsApplied"] = 4;
    schema.markExtensionApplied(group);
    EXPECT_EQ(getIntAttr(group, "_ExtensionsApplied", 0), 4);
    ADObject user = object("Person");
    schema.markExtensionApplied(user);
    EXPECT_EQ(getIntAttr(user, "_ExtensionsApplied", 0), 1);

    ADObject computerExtension = object("Container", "$VexoComputerVersion3");
    computerExtension.setGuid(Guid("0102030405060708090a0b0c0d0e0f10"));
    ADObject target = object("Computer");
    target["_ObjectExtendedLast"] = "ffffffffffffffffffffffffffffffff";
    EXPECT_TRUE(schema.updateLastExtended(target, computerExtension));
    ADObject userExtension = object("Container", "$VexoUserVersion4");
    userExtension.setGuid(Guid("0102030405060708090a0b0c0d0e0f10"));
    EXPECT_FALSE(schema.updateLastExtended(target, userExtension));
    target["_ObjectExtendedLast"] = "0102030405060708090a0b0c0d0e0f10";
    EXPECT_TRUE(schema.updateLastExtended(target, userExtension));
    EXPECT_EQ(entryValue(target, "_ObjectExtendedLast"), "0102030405060708090a0b0c0d0e0f10");

    ADObject candidate = object("Container");
    candidate.setGuid(Guid("0102030405060708090a0b0c0d0e0f10"));
    candidate["_ExtensionsApplied"] = 4;
    RecordCapture capture("base.schema.kiv");
    EXPECT_FALSE(extObjNotMatchedOrUnknown(candidate, 4));
    EXPECT_TRUE(extObjNotMatchedOrUnknown(candidate, 1));
    EXPECT_EQ(RecordCapture::matching("base.schema.kiv Ext Obj"),
              std::vector<std::string>{"DEBUG base.schema.kiv Ext Obj (GUID:0102030405060708090a0b0c0d0e0f10, "
                                       "DN:CN=o,CN=Users,CN=z,DC=vexo,DC=test) does not match 1 or unknown."});
}

TEST(ExtensionTypes, ParentLinkAndManagedByFilters)
{
    ADObject user("CN=a,DC=x");
    user.setSID("S-1-5-21-1-2-3-1104");
    EXPECT_EQ(makeParentLinkFilter("S-1-5-21-9-9-9-9", user, true), "(keywords=parentLink:S-1-5-21-1-2-3-1104)");
    user["sIDHistory"] = "S-1-5-21-7-8-9-500";
    EXPECT_EQ(makeManagedByFilter("CN=a,DC=x", "", user),
              "(|(managedBy=CN=a,DC=x)(keywords=parentLink:S-1-5-21-1-2-3-1104)"
              "(keywords=parentLink:S-1-5-21-7-8-9-500))");
    EXPECT_EQ(makeParentLinkFilter("", user, true),
              "(|(keywords=parentLink:S-1-5-21-1-2-3-1104)(keywords=parentLink:S-1-5-21-7-8-9-500))");
    ADObject none(static_cast<ADObjectImpl*>(nullptr));
    EXPECT_EQ(makeParentLinkFilter("S-1-5-21-1-2-3-4", none, true), "(keywords=parentLink:S-1-5-21-1-2-3-4)");
    EXPECT_EQ(makeManagedByFilter("CN=(a*),DC=x", "S-1-5-21-1-2-3-4", none),
              "(|(managedBy=CN=\\(a\\*\\),DC=x)(keywords=parentLink:S-1-5-21-1-2-3-4))");
}

TEST(CategoryTypes, NamesAndNisMaps)
{
    const std::pair<const char*, DSObjectType> rows[] = {
        {"pErSoN", DS_USER},        {"Group", DS_GROUP},           {"computer", DS_COMPUTER},
        {"LocalUser", DS_LOCAL_USER}, {"LocalGroup", DS_LOCAL_GROUP}, {"NisNetgroup", DS_NETGROUP},
        {"IPHOST", DS_HOST},        {"ieee802Device", DS_ETHER},   {"IpNetmask", DS_NETMASK},
        {"automountMap", DS_AUTOMOUNT_MAP}, {"", DS_ANY},          {"xyz", DS_ANY},
        {"shadow", DS_ANY},         {"user based alias", DS_ANY},  {"any", DS_ANY},
        {"<unknown>", DS_ANY},
    };
    for (const auto& [name, type] : rows)
        EXPECT_EQ(getDSObjectType(name), type) << name;
    EXPECT_TRUE(isNisMapCategory("ipHost"));
    EXPECT_FALSE(isNisMapCategory("IPHOST"));
    for (const char* account : {"Person", "Group", "Computer", "LocalUser", "LocalGroup", ""})
        EXPECT_FALSE(isNisMapCategory(account)) << account;
    int maps = 0;
    for (int type = 0; type < DS_OBJECT_TYPE_COUNT; ++type)
        maps += isNisMapCategory(categoryName(type)) ? 1 : 0;
    EXPECT_EQ(maps, 19);
}

}  // namespace
}  // namespace vexo::test
