// The zone-defined local accounts and the background rights refresh over a
// real object cache (files under /var/tolvenor, in a sandbox): markers and
// container times decide which list is rebuilt, profiles merge by depth,
// the refresh task writes exactly the four access attributes back.
#include <gtest/gtest.h>

#include <string>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/level_schema.h"
#include "tests/objecthelper/doubles/scripted_access.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/zoneext_sandbox/cache_world.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

TEST(LocalAccounts, ListsMergedByDepthAndKeptWhileCurrent)
{
    inSandbox([] {
        CacheWorld world;
        auto level1 = std::make_shared<LevelSchema>(1);
        auto level3 = std::make_shared<LevelSchema>(3);
        setLevels({nullptr, level1, nullptr, level3}, true);
        ScriptedCacheBinding containers(&world.agent);
        level1->enumerationBinding = &containers;
        level3->enumerationBinding = &containers;
        level1->profiles[DS_LOCAL_USER] = {localUser("vx-local", 7001, false)};
        level3->profiles[DS_LOCAL_USER] = {localUser("vx-local", 7999, true)};
        level1->profiles[DS_LOCAL_GROUP] = {};

        RecordCapture capture("base.zonehier");
        ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
        EXPECT_TRUE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(capture.count("search marker LocalUser not available"), 1U);
        EXPECT_EQ(capture.count("adding LocalUser:vx-local at depth 1"), 1U);
        EXPECT_EQ(capture.count("merging LocalUser:vx-local at depth 3"), 1U);
        ADObject marker = fetchSearchMarker(DS_LOCAL_USER);
        ASSERT_FALSE(isEmptyObject(marker));
        ASSERT_EQ(marker["_searchGuidList"].m_values.size(), 1U);
        ADObject stored = world.cache.fetch(Guid(marker["_searchGuidList"].m_values.front()));
        ASSERT_FALSE(isEmptyObject(stored));
        EXPECT_EQ(entryValue(stored, "_Uid"), "7001") << "the nearer zone wins";
        EXPECT_EQ(entryValue(stored, "_LoginShell"), "/bin/sh") << "completed from depth 3";
        EXPECT_EQ(entryValue(stored, "_depth"), "1");
        EXPECT_EQ(entryValue(stored, "_dn"), "CN=VORANTIS LOCAL ACCOUNT,CN=LocalUser,DC=VEXO,DC=TEST");
        EXPECT_EQ(stored.getGuid(), LocalUserObjectHelper::instance().generateGuid("vx-local"));

        // Both markers are current and complete; the containers cannot be
        // read (no directory behind the caching binding): a container that
        // cannot be read leaves its list as it is, so nothing is rebuilt.
        const int64_t markerTime = marker.getAcquired();
        const auto directoryTime = [](int64_t unix) { return (unix + 11644473600LL) * 10000000LL; };
        for (const char* category : {"LocalUser", "LocalGroup"}) {
            for (const auto& level : {level1, level3}) {
                ADObject container(level->containerName(category, ""));
                container["description"] =
                    "owner:x,lastupdatetime:" + std::to_string(directoryTime(markerTime - 100)) + ",other:y";
                containers.objects[level->containerName(category, "")] = container;
            }
        }
        capture.take();
        levelCalls().clear();
        EXPECT_FALSE(hierarchy.populateLocalAccounts(false));
        EXPECT_EQ(RecordCapture::count("unexpected exception during loading CN=LocalUsers,CN=zone1,DC=vexo,DC=test:"), 1U);
        EXPECT_EQ(RecordCapture::count("continue to check containers in parent zones"), 4U);
        EXPECT_EQ(RecordCapture::count("search marker LocalUser is up-to-date"), 1U);
        EXPECT_EQ(RecordCapture::count("search marker LocalGroup is up-to-date"), 1U);
        EXPECT_TRUE(levelCalls().empty()) << "no search";
    });
}

TEST(LocalAccounts, DecideCacheOpsAndContainerParameters)
{
    EXPECT_EQ(DecideCacheOps(0, 100, false), 0xFU);
    EXPECT_EQ(DecideCacheOps(100, 0, false), 0xFU);
    EXPECT_EQ(DecideCacheOps(100, 200, true), 0xFU);
    EXPECT_EQ(DecideCacheOps(300, 200, false), 0xFU);
    EXPECT_EQ(DecideCacheOps(200, 200, false), 0x13U);
    EXPECT_EQ(DecideCacheOps(100, 200, false), 0x13U);
    struct Row {
        const char* description;
        int64_t time;
    };
    for (const Row row : {Row{"lastupdatetime:42", 42}, Row{"a:1,lastupdatetime:5,lastupdatetime:7", 7},
                          Row{"lastupdatetime", 0}, Row{"", 0}, Row{"x:y,,lastupdatetime:9", 9}}) {
        ADObject container("CN=LocalUsers,CN=z,DC=vexo,DC=test");
        container["description"] = row.description;
        int64_t time = -1;
        ParseContainerParam(container, time);
        EXPECT_EQ(time, row.time) << row.description;
    }
}

TEST(SysrightsRefresh, TaskWritesTheFourAttributesBack)
{
    inSandbox([] {
        CacheWorld world;
        setLevels({nullptr, std::make_shared<LevelSchema>(1)}, true);
        scriptedStore().sysRights = [](ADObject&, uint32_t& rights, bool& visible) {
            rights = 0x103;
            visible = true;
            return true;
        };
        ADObject user("CN=vx-u1,CN=Users,DC=vexo,DC=test");
        user["_objectCategory"] = "Person";
        user["_UnixName"] = "vx-u1";
        user["_SysRights"] = 0;
        user["_ZoneVisible"] = 2;
        user["mail"] = "old@vexo.test";
        GuidBytes bytes{};
        bytes.b[0] = 0x5a;
        user.setGuid(Guid(bytes));
        world.cache.store(user);

        RefreshUserSysrights task("vx-u1@VEXO.TEST", Guid(bytes));
        RecordCapture capture("base.zonehier.user");
        task.run();
        ADObject cached = world.cache.fetch(Guid(bytes));
        ASSERT_FALSE(isEmptyObject(cached));
        EXPECT_EQ(entryValue(cached, "_SysRights"), "259");
        EXPECT_EQ(entryValue(cached, "_ZoneVisible"), "1");
        EXPECT_TRUE(cached.attributeExists("_SysRightsAcquired", true));
        EXPECT_TRUE(cached.attributeExists("_SysRightsFromUserGroups", true));
        EXPECT_EQ(entryValue(cached, "mail"), "old@vexo.test");
        EXPECT_EQ(capture.count("Force user CN=vx-u1,CN=Users,DC=vexo,DC=test to refresh group member and sysrights."),
                  1U);
        EXPECT_EQ(capture.count("Background sysrights and group members refresh finished"), 1U);
        EXPECT_FALSE(NetworkState::threadContext().inBackgroundRefresh);

        // A failure inside the run still clears the flag. Stored afresh, the
        // user has no answer newer than itself (the first run's may be, once
        // a second has passed), so the run asks the store again.
        world.cache.store(user);
        scriptedStore().sysRights = [](ADObject&, uint32_t&, bool&) -> bool { throw std::runtime_error("store"); };
        EXPECT_THROW(task.run(), std::runtime_error);
        EXPECT_FALSE(NetworkState::threadContext().inBackgroundRefresh);
    });
}

}  // namespace
}  // namespace vexo::test
