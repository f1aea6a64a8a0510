// The extension binding chosen by many threads at once without an agent:
// one binding is made for the zone's domain and stays alive while the
// schema lives, whatever the threads do with it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/schema/support/zone_directory.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

TEST(ExtensionBindingThreads, EightThreadsShareOneMadeBinding)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 40;
    const std::string zoneDN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";
    const std::string guid = "0a6e0000-0000-0000-0000-000000000006";
    auto directory = std::make_shared<ZoneDirectory>();
    directory->entries[guidToExtendedDN(guidFromString(guid))] =
        zoneEntry(zoneDN, guid, "_zone", "$VexoZoneVersion6", {"schema:Dynamic_Schema_2_0"});
    ZoneBinding gc(directory, "VEXOLAB.TEST", true);
    std::vector<std::set<Binding*>> seen(THREADS);
    {
        ZoneKiv schema(directory, 6, zoneDN, 1);
        schema.setZoneGuid(guid, false);
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < THREADS; ++t) {
                threads.emplace_back([&, t] {
                    for (int round = 0; round < ROUNDS; ++round) {
                        Binding* binding = schema.getExtensionBinding(&gc);
                        seen[t].insert(binding);
                        // Used after the call, as the searches do.
                        (void)binding->fetch(zoneDN, nullptr, "(objectclass=*)", false);
                    }
                });
            }
        }
        EXPECT_EQ(schema.bindingsMade, 1);
        EXPECT_EQ(directory->bindingsDestroyed, 0);
        std::set<Binding*> all;
        for (const auto& one : seen)
            all.insert(one.begin(), one.end());
        EXPECT_EQ(all.size(), 1U);
    }
    EXPECT_EQ(directory->bindingsDestroyed, 1);
}

}  // namespace
}  // namespace vexo::test
