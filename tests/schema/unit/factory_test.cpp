// The schema factory, the null and generic schemas, the page size every
// schema reads and the enumeration cursor of the base class.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cache/session_data.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

const std::vector<std::string> V5_ZONES{"$VexoZoneVersion2", "$VexoZoneVersion4", "$VexoZoneVersion6"};

std::string unknownText(const std::string& name)
{
    return "Unknown schema \"" + name +
           "\".  Check your tolvenor.conf file.\nPossible schema values are\n\tDynamic_Schema_2_0\n\tKIV_RFC_2307\n";
}

TEST(SchemaFactory, StandardZoneTakesTheVersionAfterTheColon)
{
    struct Row {
        const char* name;
        const char* computer;
        const char* user;
    };
    const Row rows[] = {
        {"Dynamic_Schema_2_0:5", "$VexoComputerVersion2", "$VexoUserVersion2"},
        {"Dynamic_Schema_2_0:6", "$VexoComputerVersion3", "$VexoUserVersion4"},
        {"Dynamic_Schema_2_0:7:9", "$VexoComputerVersion3", "$VexoUserVersion4"},
        {"Dynamic_Schema_2_0", "$VexoComputerVersion2", "$VexoUserVersion2"},
        {"Dynamic_Schema_2_0:", "$VexoComputerVersion2", "$VexoUserVersion2"},
        {"Dynamic_Schema_2_0:x", "$VexoComputerVersion2", "$VexoUserVersion2"},
        {"Dynamic_Schema_2_0:-3", "$VexoComputerVersion2", "$VexoUserVersion2"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<ExtSchema> schema = createSchema(row.name, "CN=z,DC=x", 2);
        ASSERT_TRUE(schema) << row.name;
        auto* kiv = dynamic_cast<KIVSchema*>(schema.get());
        ASSERT_NE(kiv, nullptr) << row.name;
        EXPECT_EQ(schema->getType(), "Dynamic_Schema_2_0") << row.name;
        EXPECT_EQ(schema->computerMarker(), row.computer) << row.name;
        EXPECT_EQ(schema->userMarker(), row.user) << row.name;
        EXPECT_EQ(schema->zoneDN(), "CN=z,DC=x") << row.name;
        EXPECT_EQ(schema->zoneLevel(), 2) << row.name;
        EXPECT_EQ(schema->zoneVersionMarkers(), V5_ZONES) << row.name;
    }
}

TEST(SchemaFactory, VersionOneZonesHaveNoSchemaAndNoError)
{
    RecordCapture capture("base.except");
    for (const char* name : {"Dynamic_Schema_1_0", "Dynamic_Schema_1_0:7"})
        EXPECT_FALSE(createSchema(name, "CN=z,DC=x", 1)) << name;
    EXPECT_TRUE(RecordCapture::take().empty());
}

TEST(SchemaFactory, UnknownNamesNameTheConfigurationFile)
{
    for (const char* name : {"null", "NULL:1", "KIV_GENERIC:4", "", "NULL_AUTO:1", "SFU_3_0V2", "sfu_3_0",
                             "Dynamic_Schema_2_0 "}) {
        try {
            (void)createSchema(name, "CN=z,DC=x", 1);
            ADD_FAILURE() << "no exception for '" << name << "'";
        } catch (const BadDataException& e) {
            EXPECT_EQ(std::string(e.what()), unknownText(name));
            EXPECT_EQ(e.rc(), -1);
        }
    }
}

TEST(SchemaFactory, LongUnknownNameIsCutAt511Characters)
{
    const std::string name(600, 'q');
    try {
        (void)createSchema(name, "", 1);
        ADD_FAILURE() << "no exception";
    } catch (const BadDataException& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.size(), 511U);
        EXPECT_EQ(text, unknownText(name).substr(0, 511));
    }
}

TEST(SchemaFactory, NullAndGenericIgnoreTheirZoneAndLevel)
{
    std::unique_ptr<ExtSchema> none = createSchema("NULL", "CN=z,DC=x", 3);
    ASSERT_NE(dynamic_cast<NullSchema*>(none.get()), nullptr);
    EXPECT_EQ(none->getType(), "NULL");
    EXPECT_EQ(none->zoneDN(), "");
    EXPECT_EQ(none->zoneLevel(), 0);
    EXPECT_EQ(none->zoneVersionMarkers(),
              (std::vector<std::string>{"$VexoZoneVersion2", "$VexoZoneVersion4", "$VexoZoneVersion6", "NULL"}));
    EXPECT_EQ(none->userMarker(), "$VexoUserVersion2");

    std::unique_ptr<ExtSchema> generic = createSchema("KIV_GENERIC", "CN=z,DC=x", 3);
    ASSERT_NE(dynamic_cast<KIVSchemaGeneric*>(generic.get()), nullptr);
    EXPECT_EQ(generic->getType(), "KIV_GENERIC");
    EXPECT_EQ(generic->zoneDN(), "");
    EXPECT_EQ(generic->zoneLevel(), 0);
    EXPECT_EQ(generic->zoneVersionMarkers().back(), "$VexoZoneVersion*");
    EXPECT_EQ(generic->zoneVersionMarkers().size(), 4U);
}

TEST(NullSchemaAnswers, EveryOverriddenSlot)
{
    NullSchema schema;
    SessionData session;
    CacheOps ops = 7;
    ADObject target("CN=a,DC=vexo,DC=test");
    EXPECT_FALSE(schema.nextItem(session, DS_USER));
    EXPECT_FALSE(schema.currentItem(session, DS_GROUP));
    EXPECT_FALSE(schema.makeExtendedObject(target, nullptr));
    EXPECT_FALSE(schema.findByUnixID(0, "Person", ops));
    EXPECT_FALSE(schema.findByUnixName("root", "Person", ops));
    EXPECT_FALSE(schema.findByUPN("a@vexo.test", "Person", ops));
    EXPECT_FALSE(schema.findByNssValue("_hostIpaddr", "10.0.0.1", "ipHost", ops, true));
    EXPECT_FALSE(schema.findByNssValueWithFilter("_hostIpaddr", "10.0.0.1", "(cn=*)", "ipHost", ops, true));
    EXPECT_FALSE(schema.getMyZoneObject());
    EXPECT_FALSE(schema.getZoneObject(nullptr, ops));
    for (ADObjectList list : {schema.findByNssKeyValue("", {}, "ipHost", ops, true),
                              schema.getExtensionObjects({"S-1-5-21-1-2-3-4"}, nullptr, ops, 1)}) {
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->empty());
    }
    EXPECT_EQ(schema.getExtensionBinding(nullptr), nullptr);
    EXPECT_FALSE(schema.supportsExtensionObjects());
    EXPECT_FALSE(schema.supportsUnixObjects());
    EXPECT_FALSE(schema.supportsLocalAccounts());
    std::set<std::string> domains{"VEXO.TEST"};
    schema.getDomainsOfForeignUsers(domains);
    EXPECT_EQ(domains, std::set<std::string>{"VEXO.TEST"});

    // What the null schema takes from the standard zone.
    KIVSchema standard(6, "Dynamic_Schema_2_0", "CN=z,DC=x", 1);
    EXPECT_TRUE(standard.supportsExtensionObjects());
    EXPECT_TRUE(standard.supportsUnixObjects());
    EXPECT_TRUE(standard.supportsLocalAccounts());
    ADObject person("CN=b,DC=vexo,DC=test");
    person["_objectCategory"] = "Person";
    EXPECT_EQ(schema.getExtType(person), 1);
}

TEST(NullSchemaAnswers, EnumerationAndRightsAreNotImplemented)
{
    NullSchema schema;
    CacheOps ops = 7;
    ADObject object("CN=a,DC=vexo,DC=test");
    NullBinding binding;
    struct Row {
        const char* text;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"Null Schema getEnumerationAttrs: not implemented", [&] { (void)schema.getEnumerationAttrs(DS_USER); }},
        {"Null Schema getEnumerationBase: not implemented", [&] { (void)schema.getEnumerationBase(DS_USER, 0); }},
        {"Null Schema getEnumerationFilter: not implemented", [&] { (void)schema.getEnumerationFilter(DS_USER); }},
        {"Null Schema getEnumerationObject: not implemented",
         [&] { (void)schema.getEnumerationObject(object, "Person", ops); }},
        {"Null Schema updateSecDesc4Extension: not implemented",
         [&] { schema.updateSecDesc4Extension(&binding, object, object); }},
    };
    for (const Row& row : rows) {
        RecordCapture capture("base.except");
        try {
            row.call();
            ADD_FAILURE() << "no exception: " << row.text;
        } catch (const BaseException& e) {
            EXPECT_EQ(std::string(e.what()), row.text);
            EXPECT_EQ(e.rc(), 1037);
        }
        EXPECT_EQ(RecordCapture::count(std::string(row.text) + " (reference base/include/nullschema:"), 1U)
            << row.text;
    }
}

// A page size of 0 ends a paged search at once: only a positive number is
// taken, anything else gives 100.
TEST(SchemaPageSize, PositiveNumbersOnly)
{
    RecordCapture capture("base.schema", Logger::WARN);
    EXPECT_EQ(KIVSchema(6, "t", "", 1).pagedSearchMax(), 100);  // never set
    struct Row {
        const char* value;
        int32_t size;
    };
    const Row rows[] = {{"", 100}, {"-5", 100}, {"0", 100}, {"abc", 100}, {"250", 250}, {"7x", 7}};
    for (const Row& row : rows) {
        ScopedKey key("agentrix.paged.search.max", row.value);
        EXPECT_EQ(KIVSchema(6, "t", "", 1).pagedSearchMax(), row.size) << row.value;
    }
    EXPECT_EQ(RecordCapture::matching(" base.schema "),
              (std::vector<std::string>{
                  "WARN  base.schema agentrix.paged.search.max '-5' is not a positive number, using 100",
                  "WARN  base.schema agentrix.paged.search.max '0' is not a positive number, using 100",
                  "WARN  base.schema agentrix.paged.search.max 'abc' is not a positive number, using 100"}));
}

TEST(SchemaCursor, StartListResetsAllButTheEndedFlag)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    SessionData session;
    SessionCursor& cursor = session.cursor(DS_AUTOMOUNT_MAP);
    cursor.domainIndex = 3;
    cursor.schemaComplete = true;
    cursor.returned = 9;
    cursor.pagedResults = std::make_unique<PagedObjectList>();
    cursor.pagedPosition = std::make_unique<ADObjectListImpl::iterator>();
    schema.doEndList(session, DS_AUTOMOUNT_MAP);
    schema.startList(session, DS_AUTOMOUNT_MAP);
    EXPECT_EQ(cursor.domainIndex, 0);
    EXPECT_FALSE(schema.isListComplete(session, DS_AUTOMOUNT_MAP));
    EXPECT_EQ(cursor.returned, 0);
    EXPECT_FALSE(cursor.pagedResults);
    EXPECT_FALSE(cursor.pagedPosition);
    EXPECT_TRUE(schema.isListEnded(session, DS_AUTOMOUNT_MAP));
}

TEST(SchemaCursor, TypesAbove26AreRefusedAndChangeNothing)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    SessionData session;
    SessionCursor& cursor = session.cursor(DS_ANY);
    cursor.domainIndex = 2;
    cursor.returned = 5;
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"Illegal DSObjectType value in startList: 27", [&] { schema.startList(session, DS_ANY); }},
        {"Illegal DSObjectType value in doEndList: 27", [&] { schema.doEndList(session, DS_ANY); }},
    };
    for (const auto& [text, call] : rows) {
        try {
            call();
            ADD_FAILURE() << "no exception: " << text;
        } catch (const BaseException& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(e.rc(), 1004);
        }
    }
    EXPECT_EQ(cursor.domainIndex, 2);
    EXPECT_EQ(cursor.returned, 5);
    EXPECT_FALSE(schema.isListEnded(session, DS_ANY));
    EXPECT_FALSE(schema.isListComplete(session, DS_ANY));
}

TEST(SchemaZoneFlags, OnlyGroupsCanBeFlagged)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    EXPECT_FALSE(schema.hasZoneFlag(DS_GROUP));
    schema.setZoneFlags(1);
    schema.setZoneFlags(0);
    EXPECT_EQ(schema.zoneFlags(), 1U);
    for (int type = 0; type <= DS_ANY; ++type)
        EXPECT_EQ(schema.hasZoneFlag(static_cast<DSObjectType>(type)), type == DS_GROUP) << type;
    EXPECT_EQ(zoneFlagMask(DS_GROUP), 1U);
    EXPECT_EQ(zoneFlagMask(DS_USER), 0U);
}

TEST(SchemaZoneGuid, StandardZonesForgetTheirDNWhenAsked)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "CN=z,DC=x", 1);
    schema.setZoneGuid("0a", false);
    EXPECT_EQ(schema.getZoneGuid(), "0a");
    EXPECT_EQ(schema.zoneDN(), "CN=z,DC=x");
    schema.setZoneGuid("0b", true);
    EXPECT_EQ(schema.getZoneGuid(), "0b");
    EXPECT_EQ(schema.zoneDN(), "");
}

}  // namespace
}  // namespace vexo::test
