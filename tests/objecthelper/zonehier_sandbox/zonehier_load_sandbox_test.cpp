// The hierarchy's load over a scripted zone directory, with the settings and
// the watchdog's stop file in a private /var: the levels and their schemas,
// the saved hierarchy and its change detection across process starts, the
// group-inheritance flags, inherited MFA values, broken and looping parent
// chains, and the hosts in no zone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "tests/objecthelper/doubles/zone_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

constexpr uint8_t COMPUTER = 0xa0;
constexpr uint8_t BASE = 0xb1;
constexpr uint8_t PARENT = 0xc2;
constexpr uint8_t GRANDPARENT = 0xd3;
const char* const STOP_FILE = "/var/tolvenor/do_stop_agentrix";

std::string hex(uint8_t tag) { return guidToHex(zoneGuid(tag)); }

// The settings the agent leaves for the base level.
void joinedTo(const std::string& schema)
{
    Props().put("kset.schema", schema);
    Props().put("kset.zone", guidToString(zoneGuid(BASE)));
    Props().put("kset.host", "vx-client");
}

// A hierarchical base zone (RFC 2307) with a parent; the computer zone
// when asked.
void chain(ZoneWorld& world, bool computerZone)
{
    world.addZone("vx-base", BASE, "7", "KIV_RFC_2307", "vx-parent");
    world.addZone("vx-parent", PARENT, "7", "Dynamic_Schema_2_0");
    world.baseDN = ZoneWorld::dnOf("vx-base");
    if (computerZone) {
        const std::string dn = "CN=vx-client:zone,CN=Computers," + world.baseDN;
        ADObject zone(dn);
        zone.setGuid(Guid(zoneGuid(COMPUTER)));
        zone["displayName"] = "$VexoComputerZoneVersion1";
        zone["_Schema"] = "Dynamic_Schema_2_0";
        zone["_ZoneName"] = "vx-client";
        world.zones[dn] = zone;
    }
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs body as a process of its own inside one sandbox, so each body starts
// like an agent process over the files the earlier ones left.
void asProcess(const std::function<void(WorldScope&, WorldAgent&)>& body)
{
    runInChild([&] {
        WorldScope scope;
        WorldAgent agent;
        body(scope, agent);
    });
}

// As the agent's start-up: the base level first, then the load.
void load()
{
    (void)ZoneHierarchy::instance().getSchema(1);
    ZoneHierarchy::instance().loadZoneHierarchy();
}

TEST(ZoneHierarchyLoad, SavesTheChainAndFlushesOnlyWhenItChanged)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        const std::string saved = hex(PARENT) + ":" + hex(BASE) + ":" + hex(COMPUTER);
        asProcess([&](WorldScope& scope, WorldAgent& agent) {
            joinedTo("KIV_RFC_2307:7");
            chain(scope.world, true);
            ASSERT_NE(ZoneHierarchy::instance().getSchema(1), nullptr);
            load();
            ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
            EXPECT_TRUE(hierarchy.loaded);
            EXPECT_TRUE(hierarchy.hierarchical);
            EXPECT_EQ(hierarchy.getZoneLevel(), 2);
            EXPECT_EQ(scope.world.made,
                      (std::vector<std::string>{"KIV_RFC_2307:7  1",
                                                "Dynamic_Schema_2_0:6 CN=vx-client:zone,CN=Computers," +
                                                    scope.world.baseDN + " 0",
                                                "Dynamic_Schema_2_0:7 " + ZoneWorld::dnOf("vx-parent") + " 2"}));
            EXPECT_EQ(WorldScope::level(0)->getZoneGuid(), guidToString(zoneGuid(COMPUTER)));
            EXPECT_EQ(WorldScope::level(2)->getZoneGuid(), guidToString(zoneGuid(PARENT)));
            EXPECT_EQ(WorldScope::level(2)->parentOps, 11U);
            EXPECT_EQ(loadSetting("zonehier"), saved);
            EXPECT_EQ(agent.flushes, 0) << "a first load never flushes";
        });
        EXPECT_EQ(fileText("/var/tolvenor/kset.zonehier").find(saved), 0U);
        asProcess([&](WorldScope& scope, WorldAgent& agent) {
            joinedTo("KIV_RFC_2307:7");
            chain(scope.world, true);
            RecordCapture capture("base.zonehier");
            load();
            EXPECT_TRUE(ZoneHierarchy::instance().loaded);
            EXPECT_EQ(agent.flushes, 0) << "unchanged";
            EXPECT_EQ(capture.count("zone hierarchy changes detected"), 0U);
        });
        // A load that fails leaves the saved hierarchy as it was.
        asProcess([&](WorldScope& scope, WorldAgent&) {
            joinedTo("KIV_RFC_2307:7");
            chain(scope.world, true);
            scope.world.failBase = true;
            EXPECT_THROW(load(), NotFoundException);
            EXPECT_FALSE(ZoneHierarchy::instance().loaded);
        });
        EXPECT_EQ(fileText("/var/tolvenor/kset.zonehier").find(saved), 0U);
        asProcess([&](WorldScope& scope, WorldAgent& agent) {
            joinedTo("KIV_RFC_2307:7");
            chain(scope.world, true);
            scope.world.zones[ZoneWorld::dnOf("vx-parent")]["_ParentLink"] = ZoneWorld::dnOf("vx-grand");
            scope.world.addZone("vx-grand", GRANDPARENT, "7", "KIV_RFC_2307");
            RecordCapture capture("base.zonehier");
            load();
            EXPECT_EQ(ZoneHierarchy::instance().getZoneLevel(), 3) << "computer zone, base and two parents";
            EXPECT_EQ(capture.count("INFO  base.zonehier zone hierarchy changes detected"), 1U);
            EXPECT_EQ(agent.flushes, 1);
            EXPECT_EQ(loadSetting("zonehier"), hex(GRANDPARENT) + ":" + saved);
        });
        // A classic zone keeps no saved hierarchy.
        asProcess([&](WorldScope& scope, WorldAgent& agent) {
            joinedTo("KIV_GENERIC:5");
            scope.world.addZone("vx-base", BASE, "5", "KIV_GENERIC");
            scope.world.baseDN = ZoneWorld::dnOf("vx-base");
            load();
            EXPECT_TRUE(ZoneHierarchy::instance().loaded);
            EXPECT_FALSE(ZoneHierarchy::instance().hierarchical);
            EXPECT_EQ(agent.flushes, 0);
            EXPECT_EQ(ZoneHierarchy::instance().getDomainIds("vexolab.test"), "");
        });
        EXPECT_NE(::access("/var/tolvenor/kset.zonehier", F_OK), 0);
    });
}

// One process per row in a fresh sandbox.
void inSandbox(const std::function<void(WorldScope&, WorldAgent&)>& body)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([&] {
        WorldScope scope;
        WorldAgent agent;
        joinedTo("KIV_RFC_2307:7");
        body(scope, agent);
    });
}

TEST(ZoneHierarchyLoad, GroupInheritanceBlockedByTheBaseMarksEveryFartherLevel)
{
    struct Row {
        const char* value;
        uint32_t baseFlags;
        uint32_t parentFlags;
    };
    for (const Row& row : {Row{"TRUE", 0, 1}, Row{"FALSE", 0, 0}, Row{nullptr, 0, 0}}) {
        inSandbox([&](WorldScope& scope, WorldAgent&) {
            chain(scope.world, false);
            scope.world.zones[ZoneWorld::dnOf("vx-parent")]["_ParentLink"] = ZoneWorld::dnOf("vx-grand");
            scope.world.addZone("vx-grand", GRANDPARENT, "7", "KIV_RFC_2307");
            if (row.value != nullptr)
                scope.world.zones[scope.world.baseDN]["_BlockGrpInheritance"] = row.value;
            load();
            const std::string what = row.value != nullptr ? row.value : "absent";
            EXPECT_EQ(WorldScope::level(1)->zoneFlags, row.baseFlags) << what;
            EXPECT_EQ(WorldScope::level(2)->zoneFlags, row.parentFlags) << what;
            EXPECT_EQ(WorldScope::level(3)->zoneFlags, row.parentFlags) << what;
            EXPECT_EQ(WorldScope::level(1)->inits, 1) << "init without a binding";
            EXPECT_EQ(WorldScope::level(1)->initBinding, nullptr);
        });
    }
}

TEST(ZoneHierarchyLoad, TheNearestParentGivesTheCloudValues)
{
    inSandbox([](WorldScope& scope, WorldAgent&) {
        chain(scope.world, false);
        ADObject& parent = scope.world.zones[ZoneWorld::dnOf("vx-parent")];
        parent["_ParentLink"] = ZoneWorld::dnOf("vx-grand");
        parent["_zoneCloudURL"] = "https://parent.example";
        ADObject& grand = scope.world.addZone("vx-grand", GRANDPARENT, "7", "KIV_RFC_2307");
        grand["_zoneCloudURL"] = "https://grand.example";
        grand["_zoneTenantID"] = "tenant-grand";
        load();
        EXPECT_EQ(ZoneHierarchy::instance().getZoneCloudURL(), "https://parent.example");
        EXPECT_EQ(ZoneHierarchy::instance().getZoneTenantID(), "tenant-grand");
    });
}

// Broken chains: what the walk keeps, whether the load is complete (the
// stop file written with the key set) and the WARN line.
TEST(ZoneHierarchyLoad, BrokenAndLoopingChains)
{
    struct Row {
        const char* what;
        std::function<void(ZoneWorld&)> shape;
        int topmost;
        bool incomplete;
        std::string warning;
    };
    const std::string parentDN = ZoneWorld::dnOf("vx-parent");
    const Row rows[] = {
        {"a parent of no schema is left out silently",
         [](ZoneWorld& w) {
             w.zones[ZoneWorld::dnOf("vx-parent")]["_Schema"] = "Dynamic_Schema_1_0";
             w.zones[ZoneWorld::dnOf("vx-parent")]["_ParentLink"] = ZoneWorld::dnOf("vx-grand");
             w.addZone("vx-grand", GRANDPARENT, "7", "KIV_RFC_2307");
         },
         2, false, ""},
        {"an unknown schema is left out, the walk goes on above it",
         [](ZoneWorld& w) {
             w.zones[ZoneWorld::dnOf("vx-parent")]["_Schema"] = "Bogus_Schema";
             w.zones[ZoneWorld::dnOf("vx-parent")]["_ParentLink"] = ZoneWorld::dnOf("vx-grand");
             w.addZone("vx-grand", GRANDPARENT, "7", "KIV_RFC_2307");
         },
         2, true, "WARN  base.zonehier Unknown schema of zone " + parentDN},
        {"a short marker is an unknown schema",
         [](ZoneWorld& w) { w.zones[ZoneWorld::dnOf("vx-parent")]["displayName"] = "$Vexo"; }, 1, true,
         "WARN  base.zonehier Unknown schema of zone " + parentDN},
        {"a link to a parent that cannot be read",
         [](ZoneWorld& w) { w.zones.erase(ZoneWorld::dnOf("vx-parent")); }, 1, true,
         "WARN  base.zonehier Cannot fetch parent zone of <GUID=" + hex(BASE) + ">;CN=vx-base," + ZONES_DN},
        {"a chain that comes back to the base",
         [](ZoneWorld& w) { w.zones[ZoneWorld::dnOf("vx-parent")]["_ParentLink"] = w.baseDN; }, 2, true,
         "WARN  base.zonehier Zone <GUID=" + hex(BASE) + ">;CN=vx-base," + ZONES_DN +
             " is already a level of this hierarchy; parent walk stopped"},
    };
    for (const Row& row : rows) {
        for (const bool exitKey : {false, true}) {
            inSandbox([&](WorldScope& scope, WorldAgent&) {
                chain(scope.world, false);
                row.shape(scope.world);
                Props().put("agentrix.exit.on.incomplete.zone.hierarchy", exitKey ? "true" : "false");
                RecordCapture capture("base.zonehier");
                load();
                EXPECT_TRUE(ZoneHierarchy::instance().loaded) << row.what;
                EXPECT_EQ(ZoneHierarchy::instance().getZoneLevel(), row.topmost) << row.what;
                if (!row.warning.empty()) {
                    EXPECT_EQ(capture.count(row.warning), 1U) << row.what;
                }
                const bool stopped = ::access(STOP_FILE, F_OK) == 0;
                EXPECT_EQ(stopped, row.incomplete && exitKey) << row.what;
                if (stopped) {
                    struct stat info {};
                    ASSERT_EQ(::stat(STOP_FILE, &info), 0);
                    EXPECT_EQ(info.st_mode & 07777, 0600U) << row.what;
                    EXPECT_EQ(info.st_size, 0) << row.what;
                    EXPECT_EQ(capture.count("INFO  base.zonehier Notify keepwarden to stop agentrix because zone "
                                            "hierarchy is not loaded completely."),
                              1U);
                }
            });
        }
    }
}

TEST(ZoneHierarchyLoad, NoZoneObject)
{
    struct Row {
        const char* schema;
        bool loaded;
        const char* line;
    };
    for (const Row& row : {Row{"NULL", true, "No zone object, assuming workstation mode"},
                           Row{"KIV_GENERIC", false, "Failed to load zone object"}}) {
        inSandbox([&](WorldScope& scope, WorldAgent& agent) {
            joinedTo(row.schema);
            ADObject computer("CN=vx-client,CN=Computers,DC=vexolab,DC=test");
            agent.computer = computer;
            RecordCapture capture("base.zonehier");
            load();
            EXPECT_EQ(ZoneHierarchy::instance().loaded, row.loaded) << row.schema;
            EXPECT_EQ(capture.count(row.line), 1U) << row.schema;
            EXPECT_EQ(ZoneHierarchy::instance().getZoneLevel(), 1) << "the list keeps its two levels";
            EXPECT_EQ(ZoneHierarchy::instance().computerObject == computer, row.loaded) << row.schema;
            if (!row.loaded) {
                // The next call tries again.
                scope.world.addZone("vx-base", BASE, "5", "KIV_GENERIC");
                scope.world.baseDN = ZoneWorld::dnOf("vx-base");
                load();
                EXPECT_TRUE(ZoneHierarchy::instance().loaded);
                EXPECT_EQ(scope.world.baseFetches, 3) << "two loads and the group pass";
            }
        });
    }
}

TEST(ZoneHierarchyLoad, WithoutAnAgentNothingLoads)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        WorldScope scope;
        joinedTo("KIV_RFC_2307:7");
        chain(scope.world, false);
        RecordCapture capture("base.zonehier");
        load();
        EXPECT_FALSE(ZoneHierarchy::instance().loaded);
        EXPECT_EQ(capture.count("Zone hierarchy not loaded: no agent or no base level"), 1U);
    });
}

}  // namespace
}  // namespace vexo::test

namespace vexo::test {
namespace {

// "pgroup" of a gid no directory group has: the local group file, else a
// partial profile.
TEST(ProfilePrimaryGroup, FromTheLocalGroupFileOrPartial)
{
    Sandbox().seed("/etc/group", "root:x:0:\nvx-local:x:4242:\n").run([] {
        WorldScope scope;
        {
            Lock lock(ZoneHierarchy::instance().hierarchyMutex);
            ZoneHierarchy::instance().hierarchical = true;
        }
        CacheOps ops = 7;
        ADObject user("CN=John Doe,OU=vexo,DC=vexolab,DC=test");
        user["_objectCategory"] = "Person";
        user["_UnixName"] = "jdoe";
        user["_Gid"] = 4242;
        EXPECT_EQ(ZoneHierarchy::instance().doExpansion(user, "%{pgroup}", ops), "vx-local");
        user["_Gid"] = 54321;
        RecordCapture capture("base.zonehier.user");
        try {
            (void)ZoneHierarchy::instance().doExpansion(user, "%{pgroup}", ops);
            ADD_FAILURE() << "no group, no name";
        } catch (const NotFoundException& e) {
            EXPECT_STREQ(e.what(), "primary group name not found");
        }
        EXPECT_EQ(capture.count("INFO  base.zonehier.user Profile Variable %{pgroup}, pgroup name not found for gid "
                                "54321, therefore this user has a partial profile"),
                  1U);
    });
}

}  // namespace
}  // namespace vexo::test
