// SFU zones' attribute names: the factory rows, the tables of both name
// sets against the golden files, the zone's own mapping (none, all eight,
// some, a value that is no attribute name), the set an entry uses, the
// attributes requests fetch and the zone types.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/sfu_zone.h"
#include "tests/schema/support/table_text.h"
#include "tests/support/build_paths.h"

namespace vexo::test {
namespace {

std::string golden(const char* name)
{
    std::ifstream in(sourcePath((std::string("tests/schema/golden/") + name).c_str()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<const char*>& list)
{
    std::string out;
    for (const char* name : list)
        out += std::string(out.empty() ? "" : " ") + name;
    return out;
}

const std::vector<std::string> EIGHT = {"MapUserName:sAMAccountName", "MapUserId:employeeNumber",
                                        "MapUserGid:departmentNumber", "MapLoginShell:info",
                                        "MapGecos:displayName", "MapHomeDirectory:homeDirectory",
                                        "MapGroupName:name", "MapGroupId:employeeID"};

TEST(SfuFactory, BothNamesBuildTheSchemaOfTypeRfc2307)
{
    for (const char* name : {"SFU_3_0:9", "SFU_3_0V1:9", "SFU_3_0"}) {
        std::unique_ptr<ExtSchema> schema = createSchema(name, SFU_ZONE_DN, 1);
        ASSERT_NE(dynamic_cast<SFUSchema*>(schema.get()), nullptr) << name;
        EXPECT_EQ(schema->getType(), "KIV_RFC_2307") << name;
        EXPECT_EQ(schema->zoneVersionMarkers().back(), "$VexoZoneVersion*") << name;
        EXPECT_FALSE(schema->supportsExtensionObjects()) << name;
        EXPECT_FALSE(schema->supportsLocalAccounts()) << name;
        EXPECT_EQ(schema->getMemberAttribute(), "member") << name;
    }
    EXPECT_TRUE(dynamic_cast<SFUSchema&>(*createSchema("SFU_3_0:9", "", 1)).isR2());
    EXPECT_FALSE(dynamic_cast<SFUSchema&>(*createSchema("SFU_3_0V1:9", "", 1)).isR2());
}

TEST(SfuTables, BothNameSetsMatchTheGoldenFiles)
{
    EXPECT_EQ(tableText(SFUSchema(9, "SFU_3_0", "", 1)), withoutComments(golden("sfu-r2.txt")));
    EXPECT_EQ(tableText(SFUSchema(9, "SFU_3_0V1", "", 1)), withoutComments(golden("sfu-30.txt")));
}

TEST(SfuMapping, ZoneWithoutMappingKeepsTheBuiltInNames)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    schema.init(&domain.dc);
    EXPECT_FALSE(schema.mappingLoaded());
    EXPECT_EQ(schema.getNisDomain(nullptr), "corp");
    std::vector<const char*> list;
    schema.addUserAttributes(list);
    EXPECT_EQ(joined(list), "msSFU30Name msSFU30UidNumber msSFU30GidNumber msSFU30LoginShell msSFU30Gecos "
                            "msSFU30HomeDirectory msSFU30NisDomain uid cn uidNumber gidNumber gecos loginShell "
                            "unixHomeDirectory modifyTimeStamp");
    list.clear();
    schema.addGroupAttributes(list);
    EXPECT_EQ(joined(list), "msSFU30GidNumber msSFU30Name msSFU30NisDomain gidNumber modifyTimeStamp");
    list.clear();
    schema.addAttributes("Computer", list);
    EXPECT_TRUE(list.empty());
    schema.addAttributes("NisNetgroup", list);
    EXPECT_EQ(joined(list), "description adminDescription");
}

TEST(SfuMapping, AllEightMappingsReplaceBothSets)
{
    SfuDomain domain;
    std::vector<std::string> packed = EIGHT;
    packed.push_back("nisdomain:corp");
    packed.push_back("MapNisDomain:extensionAttribute1");
    SfuZone schema("SFU_3_0", sfuZoneObject(packed));
    RecordCapture capture("base.schema.sfu", Logger::INFO);
    schema.init(&domain.dc);
    ASSERT_TRUE(schema.mappingLoaded());
    const std::vector<std::string> records = RecordCapture::take();
    std::string texts;
    for (const std::string& record : records)
        texts += record + "\n";
    EXPECT_NE(texts.find("Mapping Unix user's uid to AD attribute employeeNumber"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Mapping NIS Domain to AD attribute extensionAttribute1"), std::string::npos) << texts;
    for (bool r2 : {true, false}) {
        EXPECT_EQ(schema.nameSet(r2).user.at("_Uid").name, "employeeNumber");
        EXPECT_EQ(schema.nameSet(r2).group.at("_Gid").name, "employeeID");
    }
    EXPECT_EQ(schema.getNisDomainAttribute(), "extensionAttribute1");
    std::vector<const char*> list;
    schema.addAttributes("Person", list);
    EXPECT_EQ(joined(list),
              "sAMAccountName employeeNumber departmentNumber info displayName homeDirectory extensionAttribute1");
    list.clear();
    schema.addAttributes("Group", list);
    EXPECT_EQ(joined(list), "employeeID name extensionAttribute1");
    EXPECT_EQ(schema.getUnixIdFilter(5, "Person", nullptr),
              "(&(objectClass=User)(|(objectCategory=person)(objectCategory=computer))(extensionAttribute1=corp)"
              "(|(employeeNumber=5)(employeeNumber=5)))");
}

TEST(SfuMapping, SomeOrBadMappingsAreRefused)
{
    struct Row {
        std::vector<std::string> packed;
        std::string raised;
    };
    const std::vector<Row> rows = {
        {{"nisdomain:corp", "MapUserId:uid"},
         "ZoneBadMapException: Alternate attribute mapping failure.  You need to map all 8 attributes rc 0"},
        // Outside text would otherwise reach every filter the zone builds.
        {{"nisdomain:corp", "MapUserId:uid)(x"}, "ZoneBadMapException: Bad attribute name 'uid)(x' for _MapUserId rc 0"},
        {{"nisdomain:corp", "MapNisDomain:*"}, "ZoneBadMapException: Bad attribute name '*' for _MapNisDomain rc 0"},
    };
    for (const Row& row : rows) {
        SfuDomain domain;
        std::vector<std::string> packed;
        if (row.raised.find("Bad attribute") != std::string::npos)
            packed = EIGHT;
        packed.insert(packed.end(), row.packed.begin(), row.packed.end());
        SfuZone schema("SFU_3_0", sfuZoneObject(packed));
        EXPECT_EQ(raised([&] { schema.init(&domain.dc); }), row.raised);
        EXPECT_FALSE(schema.mappingLoaded());
        EXPECT_EQ(schema.getNisDomainAttribute(), "msSFU30NisDomain");
        EXPECT_EQ(schema.nameSet(true).user.at("_Uid").name, "uidNumber");
    }
    EXPECT_TRUE(isAttributeDescription("extensionAttribute-1;binary"));
    EXPECT_FALSE(isAttributeDescription("1uid"));
    EXPECT_FALSE(isAttributeDescription("uid;"));
}

TEST(SfuMapping, UnreadableZoneOrNoBindingLoadsNothing)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    schema.failure = "Zone gone";
    schema.init(&domain.dc);
    EXPECT_FALSE(schema.mappingLoaded());
    SfuZone empty("SFU_3_0");
    EXPECT_FALSE(empty.loadMappedAttributes(&domain.dc));
    setHelperAgent(nullptr);
    RecordCapture capture("base.schema.sfu");
    empty.zoneReads = 0;
    empty.init(nullptr);
    EXPECT_EQ(empty.zoneReads, 0);
}

TEST(SfuNameSet, TheEntryDecides)
{
    SFUSchema r2(9, "SFU_3_0", "", 1);
    SFUSchema sfu(9, "SFU_3_0V1", "", 1);
    struct Row {
        std::vector<std::pair<std::string, std::string>> values;
        const char* forced;
        bool onR2;
        bool onSfu;
    };
    const std::vector<Row> rows = {
        {{{"uidNumber", "1"}}, "", true, true},
        {{{"msSFU30UidNumber", "1"}}, "", false, false},
        {{{"uidNumber", "1"}, {"msSFU30UidNumber", "1"}}, "", true, true},
        {{}, "", true, false},
        {{{"uidNumber", "1"}}, "Yes", false, false},
        {{{"uidNumber", "1"}}, "1", false, false},
        {{{"uidNumber", "1"}}, "no", true, true},
    };
    for (const Row& row : rows) {
        ScopedKey key("agentrix.sfu.schema.force.mssfu30", row.forced);
        ADObject entry = sfuEntry("vx-a", "Person", row.values);
        EXPECT_EQ(r2.isR2Object(entry), row.onR2) << row.forced << " " << row.values.size();
        EXPECT_EQ(sfu.isR2Object(entry), row.onSfu) << row.forced << " " << row.values.size();
    }
}

TEST(SfuExtType, ZoneMarkersGiveTheSfuZoneTypes)
{
    SFUSchema schema(9, "SFU_3_0", "", 1);
    struct Row {
        const char* marker;
        int type;
    };
    for (const Row& row : {Row{"$VexoZoneVersion9", 36}, Row{"$VexoZoneVersion2", 29}, Row{"$VexoZoneVersion6", 0}}) {
        ADObject zone = zoneEntry(SFU_ZONE_DN, "", "_zone", row.marker);
        EXPECT_EQ(schema.getExtType(zone), row.type) << row.marker;
    }
    ADObject user = sfuEntry("vx-a", "Person");
    EXPECT_EQ(schema.getExtType(user), 1);
}

}  // namespace
}  // namespace vexo::test
