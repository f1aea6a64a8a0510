// The zone hierarchy's base level and zone questions over the scripted zone
// world: the base level from the settings or the default schema, the
// levels, the printed zone list, the domain ids and the MFA settings.
#include <gtest/gtest.h>

#include <string>

#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/objecthelper/doubles/zone_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

const std::string BASE_GUID = guidToString(zoneGuid(0xb1));

// Each row in a process of its own: the settings cache starts empty.
void inChild(const std::function<void(WorldScope&)>& body)
{
    runInChild([&] {
        WorldScope scope;
        body(scope);
    });
}

TEST(ZoneHierarchyBaseLevel, SettingsOrTheDefaultSchema)
{
    struct Row {
        const char* what;
        const char* schema;           // "kset.schema", null: none
        const char* defaultSchema;    // "agentrix.default.schema", null: unset
        bool withBinding;
        const char* made;
        int inits;
        const char* zoneGuid;
    };
    const Row rows[] = {
        {"settings, a binding", "KIV_RFC_2307:7", nullptr, true, "KIV_RFC_2307:7  1", 0, BASE_GUID.c_str()},
        {"no settings, a binding", nullptr, nullptr, true, "KIV_GENERIC  1", 1, ""},
        {"no settings, configured default", nullptr, "Dynamic_Schema_2_0:7", true, "Dynamic_Schema_2_0:7  1", 1, ""},
        {"no settings, no binding", nullptr, nullptr, false, "KIV_GENERIC  1", 0, ""},
    };
    for (const Row& row : rows) {
        inChild([&](WorldScope& scope) {
            Props().put("kset.files.disabled", "true");
            if (row.schema != nullptr) {
                Props().put("kset.schema", row.schema);
                Props().put("kset.zone", BASE_GUID);
            }
            if (row.defaultSchema != nullptr)
                Props().put("agentrix.default.schema", row.defaultSchema);
            NullBinding binding;
            ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
            EXPECT_EQ(hierarchy.getZoneLevel(), -1) << "an empty list";
            RecordCapture capture("base.zonehier");
            std::shared_ptr<ExtSchema> schema =
                row.withBinding ? hierarchy.getSchema(1, binding) : hierarchy.getSchema(1);
            ASSERT_NE(schema, nullptr) << row.what;
            EXPECT_EQ(scope.world.made, std::vector<std::string>{row.made}) << row.what;
            auto* world = dynamic_cast<WorldSchema*>(schema.get());
            ASSERT_NE(world, nullptr);
            EXPECT_EQ(world->inits, row.inits) << row.what;
            if (row.inits == 1) {
                EXPECT_EQ(world->initBinding, &binding) << row.what;
            }
            EXPECT_EQ(schema->getZoneGuid(), row.zoneGuid) << row.what;
            const std::string info = std::string("INFO  base.zonehier No pre-existing zone or schema info.  Default to ") +
                                     (row.defaultSchema != nullptr ? row.defaultSchema : "KIV_GENERIC") + ".";
            EXPECT_EQ(capture.count(info), row.schema == nullptr ? 1U : 0U) << row.what;
            EXPECT_EQ(hierarchy.getZoneLevel(), 1) << "level 0 empty, level 1 made";
            EXPECT_EQ(hierarchy.levelSchema(0), nullptr);
            EXPECT_EQ(hierarchy.getSchema(1), schema) << "made once";
        });
    }
}

TEST(ZoneHierarchyBaseLevel, LevelsThatAreNotThere)
{
    inChild([](WorldScope&) {
        Props().put("kset.files.disabled", "true");
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        for (int level : {0, 2}) {
            try {
                (void)hierarchy.getSchema(level);
                ADD_FAILURE() << "level " << level;
            } catch (const SystemException& e) {
                EXPECT_STREQ(e.what(), "Cannot load parent zones");
            }
        }
        Props().put("kset.schema", "Dynamic_Schema_1_0");
        Props().put("kset.zone", BASE_GUID);
        EXPECT_EQ(hierarchy.getSchema(1), nullptr) << "a schema the factory has none for";
        EXPECT_EQ(hierarchy.getZoneLevel(), 1);
        EXPECT_THROW((void)hierarchy.requireSchema(1), SystemException);
    });
}

// A loaded hierarchy made by hand: computer zone, base and two parents.
struct Loaded {
    explicit Loaded(ZoneWorld& world, bool hierarchical)
    {
        world.addZone("vx-computer", 0xa0, "$VexoComputerZoneVersion1", "Dynamic_Schema_2_0");
        world.addZone("vx-base", 0xb1, hierarchical ? "7" : "5", "KIV_RFC_2307");
        world.addZone("vx-parent", 0xc2, "6", "Dynamic_Schema_2_0");
        world.addZone("vx-grand", 0xd3, "9", "SFU_3_0");
        world.baseDN = ZoneWorld::dnOf("vx-base");
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        Lock lock(hierarchy.hierarchyMutex);
        hierarchy.levels = {ZoneLevel{{}, std::make_shared<WorldSchema>(7, "Dynamic_Schema_2_0",
                                                                         ZoneWorld::dnOf("vx-computer"), 0)},
                            ZoneLevel{{}, std::make_shared<WorldSchema>(7, "KIV_RFC_2307", ZoneWorld::dnOf("vx-base"), 1)},
                            ZoneLevel{{}, std::make_shared<WorldSchema>(6, "Dynamic_Schema_2_0",
                                                                         ZoneWorld::dnOf("vx-parent"), 2)},
                            ZoneLevel{{}, std::make_shared<WorldSchema>(9, "SFU_3_0", ZoneWorld::dnOf("vx-grand"), 3)}};
        hierarchy.baseZone = world.zoneAt(world.baseDN);
        hierarchy.hierarchical = hierarchical;
        hierarchy.loaded = true;
    }
};

TEST(ZoneHierarchyQuestions, ZoneInformationTopmostFirst)
{
    inChild([](WorldScope& scope) {
        Loaded loaded(scope.world, true);
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        EXPECT_EQ(hierarchy.getZoneLevel(), 3);
        EXPECT_EQ(hierarchy.getZoneLevel(WorldScope::level(2)), 2);
        EXPECT_EQ(hierarchy.getZoneInformation(true),
                  "======== Zone Information ========\n"
                  "CN=vx-grand,CN=Zones,DC=vexolab,DC=test (Type: Hierarchical SFU Zone)\n"
                  "CN=vx-parent,CN=Zones,DC=vexolab,DC=test (Type: Hierarchical Standard Zone)\n"
                  "CN=vx-base,CN=Zones,DC=vexolab,DC=test (Type: Hierarchical  RFC2307 Standard Zone)\n"
                  "CN=vx-computer,CN=Zones,DC=vexolab,DC=test (Type: Classic 3.x RFC2307 Standard zone)\n");
        {
            Lock lock(hierarchy.hierarchyMutex);
            hierarchy.levels[3].schema = std::make_shared<WorldSchema>(6, "NULL_AUTO", "", 3);
            hierarchy.levels[2].schema = std::make_shared<WorldSchema>(6, "NULL", "CN=gone", 2);
        }
        EXPECT_EQ(hierarchy.getZoneInformation(false),
                  "======== Zone Information ========\n"
                  "Auto zone\n"
                  "NULL\n"
                  "CN=vx-base,CN=Zones,DC=vexolab,DC=test\n"
                  "CN=vx-computer,CN=Zones,DC=vexolab,DC=test\n");
    });
}

TEST(ZoneHierarchyQuestions, DomainIdsSortedAsText)
{
    inChild([](WorldScope& scope) {
        Loaded loaded(scope.world, true);
        scope.world.domainIds[ZoneWorld::dnOf("vx-base")] = "a=20,b=5";
        scope.world.domainIds[ZoneWorld::dnOf("vx-parent")] = "A=3";
        scope.world.domainIds[ZoneWorld::dnOf("vx-grand")] = "a=20,ab=7";
        EXPECT_EQ(ZoneHierarchy::instance().getDomainIds("a"), "20,3");
        EXPECT_EQ(ZoneHierarchy::instance().getDomainIds("c"), "");
        ZoneHierarchy::instance().hierarchical = false;
        EXPECT_EQ(ZoneHierarchy::instance().getDomainIds("a"), "") << "classic";
        EXPECT_EQ(joinSet({}, ","), "");
        EXPECT_EQ(joinSet({"20", "3"}, ","), "20,3");
    });
}

TEST(ZoneHierarchyQuestions, MfaSettingsByZoneKind)
{
    struct Row {
        bool hierarchical;
        const char* key;
        const char* value;
        bool enabled;
    };
    const Row rows[] = {
        {true, nullptr, nullptr, true},
        {true, "agentrix.mfa.enabled.override", "no", false},
        {true, "agentrix.mfa.enabled.override", "yes", true},
        {true, "agentrix.legacyzone.mfa.enabled", "false", true},
        {false, nullptr, nullptr, false},
        {false, "agentrix.legacyzone.mfa.enabled", "YES", true},
        {false, "agentrix.legacyzone.mfa.enabled", "1", true},
        {false, "agentrix.legacyzone.mfa.enabled", "on", false},
        {false, "agentrix.mfa.enabled.override", "yes", false},
    };
    for (const Row& row : rows) {
        inChild([&](WorldScope& scope) {
            Loaded loaded(scope.world, row.hierarchical);
            if (row.key != nullptr)
                Props().put(row.key, row.value);
            EXPECT_EQ(ZoneHierarchy::instance().isMfaEnabled(), row.enabled)
                << row.hierarchical << " " << (row.key != nullptr ? row.key : "unset") << "="
                << (row.value != nullptr ? row.value : "");
        });
    }
}

TEST(ZoneHierarchyQuestions, CloudValuesByZoneKind)
{
    inChild([](WorldScope& scope) {
        Props().put("agentrix.legacyzone.mfa.cloudurl", "https://classic.example");
        Props().put("agentrix.legacyzone.mfa.tenantid", "classic-tenant");
        Loaded loaded(scope.world, false);
        EXPECT_EQ(ZoneHierarchy::instance().getZoneCloudURL(), "https://classic.example");
        EXPECT_EQ(ZoneHierarchy::instance().getZoneTenantID(), "classic-tenant");
        ZoneHierarchy::instance().hierarchical = true;
        EXPECT_EQ(ZoneHierarchy::instance().getZoneCloudURL(), "") << "the base zone sets none";
        ZoneHierarchy::instance().baseZone["_zoneCloudURL"] = "https://zone.example";
        EXPECT_EQ(ZoneHierarchy::instance().getZoneCloudURL(), "https://zone.example");
    });
}

TEST(ZoneHierarchyQuestions, DepthOfExtensionObjects)
{
    inChild([](WorldScope& scope) {
        Loaded loaded(scope.world, true);
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        struct Row {
            std::string dn;
            int depth;
        };
        const std::string parent = WorldScope::level(2)->getZoneContainer("");
        const std::string base = WorldScope::level(1)->getZoneContainer("");
        for (const Row& row : {Row{"CN=u1,CN=Users," + base, 1}, Row{"CN=g1,CN=Groups," + parent, 2},
                               Row{"CN=x,CN=Other," + parent, 1}, Row{"CN=u2,CN=Users,CN=elsewhere,DC=x", -1}}) {
            ADObject object(row.dn);
            EXPECT_EQ(hierarchy.getZoneDepth(object), row.depth) << row.dn;
        }
        hierarchy.baseZone = ADObject(static_cast<ADObjectImpl*>(nullptr));
        ADObject object("CN=u1,CN=Users," + base);
        EXPECT_EQ(hierarchy.getZoneDepth(object), -1) << "no base zone";
    });
}

}  // namespace
}  // namespace vexo::test
