// The hierarchy's load under threads: one loader however many threads ask,
// the others waiting; a failed loader hands over to a waiter; readers of
// the flags and levels while the load commits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/zone_world.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

// A hierarchical base with a parent; settings kept in the configuration.
void hierarchicalChain(ZoneWorld& world)
{
    // The settings go in before the first use of the hierarchy below, which makes its level 1
    // schema.
    Props().put("kset.files.disabled", "true");
    Props().put("kset.schema", "KIV_RFC_2307:7");
    Props().put("kset.zone", guidToString(zoneGuid(0xb1)));
    // vx-base names vx-parent and vx-parent names no parent, so the chain ends after two zones.
    // This is the level of 2 the tests expect.
    world.addZone("vx-base", 0xb1, "7", "KIV_RFC_2307", "vx-parent");
    world.addZone("vx-parent", 0xc2, "7", "Dynamic_Schema_2_0");
    world.baseDN = ZoneWorld::dnOf("vx-base");
    // The delay holds the loading thread in its fetch long enough for the others to arrive and
    // have to wait.
    world.baseDelayMs = 120;
    (void)ZoneHierarchy::instance().getSchema(1);
}

TEST(ZoneHierarchyThreads, OneLoaderTheOthersWait)
{
    for (int count : {2, 8}) {
        // Each count runs in a child of its own, because the hierarchy is a single instance: once
        // loaded for two threads it would not be loaded again for eight.
        runInChild([&] {
            WorldScope scope;
            WorldAgent agent;
            hierarchicalChain(scope.world);
            RecordCapture capture("base.zonehier");
            onThreads(count, [](int) { ZoneHierarchy::instance().loadZoneHierarchy(); });
            EXPECT_TRUE(ZoneHierarchy::instance().loaded);
            EXPECT_EQ(ZoneHierarchy::instance().getZoneLevel(), 2);
            // The load's fetch and the group-inheritance pass's.
            EXPECT_EQ(scope.world.baseFetches, 2) << count << " threads";
            // The waiting threads must not look up the computer again once the load is done.
            EXPECT_EQ(agent.computerLookups, 1);
            // Proves that at least one thread really had to wait. How many do depends on timing,
            // so only the lower bound is fixed.
            EXPECT_GE(capture.count("Waiting others loading Zone hierarchy"), 1U);
        });
    }
}

TEST(ZoneHierarchyThreads, AFailedLoaderHandsOver)
{
    runInChild([] {
        WorldScope scope;
        WorldAgent agent;
        hierarchicalChain(scope.world);
        // Only one fetch fails, so the thread that loads first gets the exception and the next one
        // to try can succeed.
        scope.world.failOnce = true;
        std::atomic<int> failures{0};
        onThreads(4, [&](int) {
            // The exception is caught inside the thread's body, since neither onThreads nor
            // runThreadBody catches one.
            try {
                ZoneHierarchy::instance().loadZoneHierarchy();
            } catch (const NotFoundException&) {
                ++failures;
            }
        });
        // The failure reaches only the thread that was loading; the waiters do not get its
        // exception.
        EXPECT_EQ(failures, 1);
        EXPECT_TRUE(ZoneHierarchy::instance().loaded) << "a waiter loaded";
        // One fetch for the failed try and two for the load that succeeded.
        EXPECT_EQ(scope.world.baseFetches, 3);
    });
}

TEST(ZoneHierarchyThreads, ReadersDuringTheCommit)
{
    runInChild([] {
        WorldScope scope;
        WorldAgent agent;
        hierarchicalChain(scope.world);
        // Has to follow hierarchicalChain, which sets the delay to 120.
        scope.world.baseDelayMs = 20;
        std::atomic<bool> done{false};
        std::atomic<int> sawHierarchical{0};
        onThreads(6, [&](int index) {
            // Threads 0 and 1 load and the other four read. The first loader to return ends the
            // reading.
            if (index < 2) {
                ZoneHierarchy::instance().loadZoneHierarchy();
                done = true;
                return;
            }
            while (!done) {
                ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
                if (hierarchy.hierarchical && hierarchy.loaded)
                    ++sawHierarchical;
                // The level 1 schema must be there at every moment, before the load as well as
                // during its commit. A failed assertion here returns from this reader's body only.
                ASSERT_NE(hierarchy.getSchema(1), nullptr);
                (void)hierarchy.getZoneLevel();
                (void)hierarchy.levelSchema(2);
                (void)hierarchy.getZoneCloudURL();
            }
        });
        EXPECT_TRUE(ZoneHierarchy::instance().hierarchical);
        EXPECT_EQ(ZoneHierarchy::instance().getZoneLevel(), 2);
    });
}

}  // namespace
}  // namespace vexo::test
