// Eight threads extend users and compute their access while another runs
// the background rights refresh: one waiting refresh per user however many
// lookups queue one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "runtime/timequeue.h"
#include "tests/objecthelper/doubles/level_schema.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/objecthelper/doubles/scripted_access.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

std::string dnOf(int user) { return "CN=vx-t" + std::to_string(user) + ",CN=Users,DC=vexo,DC=test"; }

TEST(ZoneExtensionThreads, PreparingUsersWhileARefreshRuns)
{
    runInChild([] {
        // The library's locks lock only once the process says it runs threads.
        setThreadCount(true);
        Props().put("kset.files.disabled", "true");
        constexpr int kUsers = 4;
        auto level1 = std::make_shared<LevelSchema>(1);
        auto level2 = std::make_shared<LevelSchema>(2);
        for (int user = 0; user < kUsers; ++user) {
            ADObject& near = level1->extend(dnOf(user), static_cast<uint8_t>(0x10 + user));
            near["_UnixName"] = "vx-t" + std::to_string(user);
            near["_Uid"] = 9000 + user;
            near["_Gid"] = 9000 + user;
            near["_HomeDirectory"] = "/home/vx-t" + std::to_string(user);
            ADObject& far = level2->extend(dnOf(user), static_cast<uint8_t>(0x20 + user));
            far["_LoginShell"] = "/bin/sh";
        }
        setLevels({nullptr, level1, level2}, true);
        scriptedStore().sysRights = [](ADObject&, uint32_t& rights, bool& visible) {
            rights = 3;
            visible = true;
            return true;
        };
        TestHelperAgent agent(nullptr);
        TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
        NullBinding binding;
        std::atomic<int> extended{0};
        std::atomic<bool> stop{false};
        std::thread refresher([&] {
            GuidBytes bytes{};
            while (!stop) {
                RefreshUserSysrights task("vx-t0@VEXO.TEST", Guid(bytes));
                task.run();
            }
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; ++t) {
            workers.emplace_back([&, t] {
                for (int round = 0; round < 25; ++round) {
                    ADObject user(dnOf((t + round) % kUsers));
                    user["_objectCategory"] = "Person";
                    user["_ExtensionsFilter"] = 1;
                    user["_MembershipAcquired"] = static_cast<int64_t>(50);
                    user["_MSPAMTGTExpireTime"] = static_cast<int64_t>(1);
                    GuidBytes bytes{};
                    bytes.b[0] = static_cast<uint8_t>((t + round) % kUsers + 1);
                    user.setGuid(Guid(bytes));
                    CacheOps ops = 0;
                    ZoneHierarchy::instance().extendObject(user, binding, ops);
                    if (entryValue(user, "_LoginShell") == "/bin/sh" && entryValue(user, "_ZoneVisible") == "1")
                        ++extended;
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        stop = true;
        refresher.join();
        EXPECT_EQ(extended.load(), 200);
        EXPECT_EQ(queue->size(), static_cast<std::size_t>(kUsers)) << "one waiting refresh per user";
    });
}

}  // namespace
}  // namespace vexo::test
