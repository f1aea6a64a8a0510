// The loader's frame without a directory: the cache-operation choice of a
// section, the attribute lists by class, and the enable flag without a
// saved zone name.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "kq/samloader.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/setting.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"

namespace vexo {
namespace {

std::vector<std::string> namesOf(const char* const* list)
{
    std::vector<std::string> names;
    for (; list != nullptr && *list != nullptr; ++list)
        names.emplace_back(*list);
    return names;
}

TEST(KqLoaderFrame, CacheOpsByTimesAndForce)
{
    ADObject store;
    store["_asgTime"] = static_cast<int64_t>(100);
    store["_roleTime"] = static_cast<int64_t>(300);
    struct Row {
        std::list<std::string> names;
        int64_t localTime;
        bool force;
        CacheOps ops;
        const char* record;
    };
    const Row rows[] = {
        {{}, 200, false, 19, "reading from cache "},
        {{}, 200, true, 15, "Refreshing "},
        {{"_asgTime"}, 200, false, 19, "reading from cache _asgTime"},
        {{"_asgTime", "_roleTime"}, 200, false, 15, "Attribute _roleTime contains newer timestamp."},
        {{"_asgTime", "_roleTime"}, 300, false, 19, "reading from cache _asgTime, _roleTime"},
        {{"_rightTime"}, -1, false, 15, "Attribute _rightTime contains newer timestamp."},
        {{"_rightTime"}, 0, false, 19, "reading from cache _rightTime"},
        {{"_rightTime"}, 0, true, 15, "Refreshing _rightTime"},
    };
    test::RecordCapture records("sam.loader");
    for (const Row& row : rows) {
        test::RecordCapture::take();
        EXPECT_EQ(DecideCacheops(store, row.names, row.localTime, row.force), row.ops) << row.record;
        EXPECT_EQ(test::RecordCapture::count(row.record), 1u) << row.record;
    }
    DecideCacheops(store, {"_asgTime", "_roleTime"}, 0, false);
    EXPECT_EQ(test::RecordCapture::count("Attribute _asgTime contains newer timestamp."), 1u);
    EXPECT_EQ(test::RecordCapture::count("Refreshing _asgTime, _roleTime"), 1u);
}

TEST(KqLoaderFrame, AttributeListsByExactClassName)
{
    struct Row {
        const char* objectClass;
        const char* const* (*list)();
        std::vector<std::string> names;
    };
    const std::vector<std::string> head = {"objectCategory", "objectClass", "uSNChanged"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Row rows[] = {
        {"msDS-AzAdminManager", &sam::getStoreAttrs, with({"wbemPath", "msDS-AzApplicationData", "cn"})},
        {"msDS-AzApplication", &sam::getApplicationAttrs, with({"msDS-AzApplicationData", "cn"})},
        {"msDS-AzOperation", &sam::getOperationAttrs,
         with({"msDS-AzApplicationData", "cn", "description", "msDS-AzOperationID", "msDS-OperationsForAzTaskBL"})},
        {"msDS-AzScope", &sam::getScopeAttrs, with({"msDS-AzApplicationData", "cn", "msDS-AzScopeName", "displayName"})},
        {"msDS-AzRole", &sam::getRoleAttrs,
         with({"msDS-AzApplicationData", "displayName", "cn", "msDS-TasksForAzRole", "msDS-MembersForAzRole"})},
        {"msDS-AzTask", &sam::getTaskAttrs,
         with({"msDS-AzApplicationData", "cn", "description", "msDS-TasksForAzTask", "msDS-AzTaskIsRoleDefinition"})},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(namesOf(row.list()), row.names) << row.objectClass;
        EXPECT_EQ(sam::getAzAttrsForClass(row.objectClass), row.list()) << "one array, handed out again";
    }
    for (const char* other : {"msds-azrole", "MSDS-AZTASK", "msDS-AzRoles", "", "group"})
        EXPECT_EQ(sam::getAzAttrsForClass(other), nullptr) << other;
}

TEST(KqLoaderFrame, NoZoneNameIsNotEnabledWithoutAsking)
{
    test::ScratchDir dir;
    chgDataDir(dir.path() + "/");
    test::RecordCapture records("sam.loader");
    EXPECT_FALSE(sam::IsStoreEnabled());
    for (const std::string& record : test::RecordCapture::take()) {
        EXPECT_EQ(record.find("unable to find agent"), std::string::npos) << record;
        EXPECT_EQ(record.find("store of zone"), std::string::npos) << record;
    }
    // With a zone name but no agent the store cannot be opened: false.
    test::writeFile(dir.file("kset.zonename"), "CN=z,CN=Zones,DC=vexo,DC=test\n");
    EXPECT_FALSE(sam::IsStoreEnabled());
    EXPECT_EQ(test::RecordCapture::count("store of zone CN=z,CN=Zones,DC=vexo,DC=test not enabled: unable to find agent"),
              1u);
}

}  // namespace
}  // namespace vexo
