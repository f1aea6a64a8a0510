// A user's zone access and system rights: the state table of the stored
// answer, the hierarchical and the legacy rules, the background refresh
// queued for an expired membership (one per user), and the batched fetch of
// users by DN.
#include <gtest/gtest.h>

#include <string>

#include "adobject/entry_value.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"
#include "tests/objecthelper/doubles/level_schema.h"
#include "tests/objecthelper/doubles/scripted_access.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

const std::string ACCESS_USER = "CN=vx-u1,CN=Users,DC=vexo,DC=test";

ADObject person()
{
    ADObject user(ACCESS_USER);
    user["_objectCategory"] = "Person";
    user["_UnixName"] = "vx-u1";
    user["sAMAccountName"] = "vx-u1";
    return user;
}

void zone(bool hierarchical)
{
    setLevels({nullptr, std::make_shared<LevelSchema>(1)}, hierarchical);
}

enum class Shell { Absent, Enabled, Disabled };
enum class Store { None, Visible, NotVisible };

struct Row {
    const char* what;
    bool hierarchical;
    Shell shell;
    int64_t membership;  // "_MembershipAcquired"
    bool expired;        // the membership has expired
    int64_t rightsTime;  // stored "_SysRightsAcquired" (0: no stored answer)
    Store store;
    // Expected.
    int rights;
    int visible;
    bool stamped;
    std::size_t storeQueries;
    std::size_t tasks;
};

void runRow(const Row& row)
{
    runInChild([&] {
        Props().put("kset.files.disabled", "true");
        zone(row.hierarchical);
        TestHelperAgent agent(nullptr);
        TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
        ScriptedStore& store = scriptedStore();
        store.sysRights = [&row](ADObject&, uint32_t& rights, bool& visible) {
            if (row.store == Store::None)
                return false;
            rights = row.store == Store::Visible ? 5 : 0x10;
            visible = row.store == Store::Visible;
            return true;
        };
        ADObject user = person();
        if (row.shell != Shell::Absent)
            user["_ShellEnabled"] = row.shell == Shell::Enabled ? "TRUE" : "FALSE";
        if (row.membership != 0)
            user["_MembershipAcquired"] = row.membership;
        if (row.expired)
            user["_MSPAMTGTExpireTime"] = static_cast<int64_t>(1);
        if (row.rightsTime != 0) {
            user["_SysRights"] = 7;
            user["_ZoneVisible"] = 1;
            user["_SysRightsAcquired"] = row.rightsTime;
        }
        const int64_t before = row.rightsTime;
        CacheOps ops = 0;
        ZoneHierarchy::instance().getUserAccess(user, ops);
        EXPECT_EQ(entryValue(user, "_SysRights"), std::to_string(row.rights)) << row.what;
        EXPECT_EQ(entryValue(user, "_ZoneVisible"), std::to_string(row.visible)) << row.what;
        const int64_t after =
            user.attributeExists("_SysRightsAcquired", true) ? user["_SysRightsAcquired"].toInt64() : 0;
        EXPECT_EQ(after != before, row.stamped) << row.what;
        EXPECT_EQ(store.sysRightsQueries.size(), row.storeQueries) << row.what;
        EXPECT_EQ(queue->size(), row.tasks) << row.what;
    });
}

TEST(UserAccess, StateTable)
{
    const int64_t now = static_cast<int64_t>(netNow());
    const Row rows[] = {
        {"stored rights later than both times", false, Shell::Enabled, 50, false, now + 100, Store::None, 7, 1, false,
         0, 0},
        {"rights time equal to the membership time is stale", false, Shell::Enabled, 50, false, 50, Store::None, 3, 1,
         true, 0, 0},
        {"legacy, shell absent", false, Shell::Absent, 50, false, 0, Store::None, 0, 1, true, 0, 0},
        {"hierarchical, shell absent counts as enabled", true, Shell::Absent, 50, false, 0, Store::Visible, 5, 1, true,
         1, 0},
        {"hierarchical, shell disabled", true, Shell::Disabled, 50, false, 0, Store::Visible, 0, 1, false, 0, 0},
        {"hierarchical, store says not visible", true, Shell::Enabled, 50, false, 0, Store::NotVisible, 16, 2, true, 1,
         0},
        {"never fetched and expired, no store answer: one more pass", true, Shell::Enabled, 0, true, 0, Store::None, 0,
         2, true, 2, 0},
        {"foreground, expired: written, unstamped, one task", true, Shell::Enabled, 50, true, 0, Store::Visible, 5, 1,
         false, 1, 1},
    };
    for (const Row& row : rows)
        runRow(row);
}

TEST(UserAccess, BulkFetchAndOwnComputerAccount)
{
    runInChild([] {
        Props().put("kset.files.disabled", "true");
        zone(true);
        TestHelperAgent agent(nullptr);
        ADObject user = person();
        NetworkState::threadContext().inBulkFetch = true;
        CacheOps ops = 0;
        EXPECT_TRUE(ZoneHierarchy::instance().updateUserAccess(user, ops));
        EXPECT_FALSE(user.attributeExists("_SysRights", false)) << "nothing written";
        NetworkState::threadContext().inBulkFetch = false;

        Props().put("kset.prew2k.host", "VX-HOST");
        ADObject computer("CN=VX-HOST,CN=Computers,DC=vexo,DC=test");
        computer["_objectCategory"] = "Computer";
        computer["sAMAccountName"] = "VX-HOST$";
        EXPECT_TRUE(ZoneHierarchy::instance().updateUserAccess(computer, ops));
        EXPECT_EQ(entryValue(computer, "_SysRights"), "3");
        EXPECT_EQ(entryValue(computer, "_ZoneVisible"), "1");
        EXPECT_FALSE(computer.attributeExists("_SysRightsAcquired", false)) << "no stamp";
        EXPECT_TRUE(scriptedStore().sysRightsQueries.empty()) << "no store query";
    });
}

TEST(UserAccess, LegacyZoneMfaBits)
{
    struct Row {
        const char* required;
        const char* rescue;
        const char* rights;
    };
    for (const Row row : {Row{"*", "", "515"}, Row{"", "*", "67"}, Row{"*", "*", "579"}, Row{"", "", "3"}}) {
        runInChild([&] {
            Props().put("kset.files.disabled", "true");
            Props().put("agentrix.legacyzone.mfa.enabled", "yes");
            Props().put("agentrix.legacyzone.mfa.required.users", row.required);
            Props().put("agentrix.legacyzone.mfa.rescue.users", row.rescue);
            zone(false);
            TestHelperAgent agent(nullptr);
            ADObject user = person();
            user["_ShellEnabled"] = "TRUE";
            CacheOps ops = 0;
            EXPECT_TRUE(ZoneHierarchy::instance().updateUserAccess(user, ops));
            EXPECT_EQ(entryValue(user, "_SysRights"), row.rights) << row.required << "/" << row.rescue;
            EXPECT_TRUE(user.attributeExists("_SysRightsAcquired", true)) << "stamped";
        });
    }
}

TEST(UserAccess, TwentyForegroundLookupsQueueOneRefresh)
{
    runInChild([] {
        Props().put("kset.files.disabled", "true");
        zone(true);
        TestHelperAgent agent(nullptr);
        TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
        scriptedStore().sysRights = [](ADObject&, uint32_t& rights, bool& visible) {
            rights = 3;
            visible = true;
            return true;
        };
        RecordCapture capture("base.zonehier.user");
        for (int lookup = 0; lookup < 20; ++lookup) {
            ADObject user = person();
            user["_MembershipAcquired"] = static_cast<int64_t>(50);
            user["_MSPAMTGTExpireTime"] = static_cast<int64_t>(1);
            CacheOps ops = 0;
            EXPECT_TRUE(ZoneHierarchy::instance().updateUserAccess(user, ops));
            EXPECT_TRUE(user.attributeExists("ScheduledRefresh", true));
        }
        EXPECT_EQ(queue->size(), 1U) << "one waiting refresh per user";
        EXPECT_EQ(capture.count("schedule to refresh user's sysrights: "), 20U);
    });
}

TEST(UserAccess, RefreshTaskWithoutAgent)
{
    runInChild([] {
        Props().put("kset.files.disabled", "true");
        GuidBytes bytes{};
        bytes.b[0] = 0xab;
        RefreshUserSysrights task("vx-u1@VEXO.TEST", Guid(bytes));
        EXPECT_EQ(task.getID(), "RefreshUserSysrights: vx-u1@VEXO.TEST (GUID:" + Guid(bytes).toHex() + ") ");
        EXPECT_TRUE(task.isDeDupable());
        EXPECT_TRUE(task.keepQueuedItem(0));
        RecordCapture capture("base.zonehier.user");
        task.run();
        EXPECT_EQ(capture.count("Can't find GUID " + Guid(bytes).toHex() +
                                " in cache. Skipping user's sysrights update."),
                  1U);
        EXPECT_EQ(capture.count("Background sysrights and group members refresh finished"), 0U);
        EXPECT_FALSE(NetworkState::threadContext().inBackgroundRefresh) << "cleared";
    });
}

TEST(UserAccess, BatchFetchUsersFilter)
{
    struct Row {
        std::vector<std::string> dns;
        const char* filter;  // null: no search
    };
    const Row rows[] = {
        {{}, nullptr},
        {{"CN=a,DC=vexo,DC=test"}, "filter (distinguishedName=CN=a,DC=vexo,DC=test),"},
        {{"CN=a,DC=vexo,DC=test", "CN=b,DC=vexo,DC=test"},
         "filter (|(distinguishedName=CN=a,DC=vexo,DC=test)(distinguishedName=CN=b,DC=vexo,DC=test)),"},
        {{"<GUID=00112233445566778899aabbccddeeff>;CN=c (x),DC=vexo,DC=test"},
         "filter (distinguishedName=CN=c \\(x\\),DC=vexo,DC=test),"},
    };
    for (const Row& row : rows) {
        runInChild([&] {
            Props().put("kset.files.disabled", "true");
            TestHelperAgent agent(nullptr);
            ScriptedCacheBinding binding(&agent);
            RecordCapture capture("base.zonehier.user");
            RecordCapture searches("base.bind.cache");
            try {
                ADObjectList users = ZoneHierarchy::instance().batchFetchUsers(binding, row.dns, 7);
                EXPECT_TRUE(users);
            } catch (const std::exception&) {
                // No directory behind the binding: the search is what counts.
            }
            EXPECT_EQ(RecordCapture::count("ADCB::search base "), row.filter != nullptr ? 1U : 0U);
            if (row.filter != nullptr) {
                EXPECT_EQ(RecordCapture::count(row.filter), 1U) << row.filter;
            }
            else
                EXPECT_EQ(RecordCapture::count("0 users found"), 1U);
        });
    }
}

}  // namespace
}  // namespace vexo::test
