// One SFU zone's schema serving threads that extend and write RFC 2307 and
// msSFU30 users at once: each entry is loaded and written with its own
// name set, whatever the other threads' entries use.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adobject/entry_value.h"
#include "tests/schema/support/sfu_zone.h"

namespace vexo::test {
namespace {

TEST(SfuNameSetThreads, EachEntryWithItsOwnSet)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    schema.init(&domain.dc);
    auto directory = std::make_shared<ZoneDirectory>();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ZoneBinding joined(directory, "VEXOLAB.TEST", false);
            const bool r2 = t % 2 == 0;
            for (int i = 0; i < 200; ++i) {
                const std::string id = std::to_string(t * 1000 + i);
                ADObject user = sfuEntry("vx-t" + id, "Person",
                                         {{"msSFU30NisDomain", "corp"},
                                          {r2 ? "uidNumber" : "msSFU30UidNumber", id},
                                          {r2 ? "uid" : "msSFU30Name", "t" + id}});
                if (!schema.preExtendObject(user, joined, 0)) {
                    ++wrong;
                    continue;
                }
                schema.applyExtension(user, user);
                if (entryValue(user, "_Uid") != id || entryValue(user, "_UnixName") != "t" + id)
                    ++wrong;
                user["_Uid"] = std::to_string(t * 1000 + i + 1);
                ADObject made = schema.makeExtendedObject(user, nullptr);
                const char* own = r2 ? "uidNumber" : "msSFU30UidNumber";
                const char* other = r2 ? "msSFU30UidNumber" : "uidNumber";
                if (entryValue(made, own) != std::to_string(t * 1000 + i + 1) ||
                    made.attributeExists(other, false))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(schema.isR2());
}

}  // namespace
}  // namespace vexo::test
