// The auto zone on many threads: counted ids are never handed out twice,
// scope decisions by the lists run beside marker flushes, and decisions by
// a cached marker beside its rewrites (in a sandbox: the cache lives in
// /var/tolvenor).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "schema/autoschema_markers.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/schema/autounit/auto_world.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

TEST(AutoSchemaThreads, CountedIdsAreNeverGivenTwice)
{
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 1000;
    ScopedKey rids("auto.schema.rids", "false");
    AutoWorld world;
    AutoSchema schema;
    std::vector<std::vector<uint32_t>> ids(THREADS);
    onThreads(THREADS, [&](int i) {
        ADObject user = AutoWorld::user("u" + std::to_string(i), 2000 + i);
        for (int n = 0; n < PER_THREAD; ++n)
            ids[i].push_back(schema.genUid(user));
    });
    std::set<uint32_t> all;
    for (const std::vector<uint32_t>& mine : ids)
        all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
    EXPECT_EQ(*all.begin(), 10000U);
    EXPECT_EQ(*all.rbegin(), 10000U + THREADS * PER_THREAD - 1);
}

TEST(AutoSchemaThreads, ScopeDecisionsBesideFlushes)
{
    constexpr int THREADS = 8;
    ScopedKey users("auto.schema.allow.users", "u0, u2, u4, u6");
    AutoWorld world;
    AutoSchema schema;
    std::atomic<int> admitted{0};
    onThreads(THREADS, [&](int i) {
        ADObject user = AutoWorld::user("u" + std::to_string(i), 3000 + i);
        for (int n = 0; n < 200; ++n) {
            if (i == THREADS - 1) {
                schema.flushScopeMarkers();
                continue;
            }
            if (schema.isObjectAllowed(user, 1))
                admitted.fetch_add(1);
        }
    });
    EXPECT_EQ(admitted.load(), 4 * 200);
}

TEST(AutoSchemaThreads, MarkerDecisionsBesideMarkerRewrites)
{
    Sandbox().run([] {
        constexpr int THREADS = 8;
        constexpr int ROUNDS = 300;
        ScopedKey users("auto.schema.allow.users", "u0, u2, u4, u6");
        AutoWorld world;
        ::mkdir("/var/tolvenor", 0755);
        NoCacheMode::reset();
        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open("/var/tolvenor/auto-zone.cache", 1);
        ASSERT_FALSE(cache.isDisabled());
        world.agent.dcCache = &cache;
        AutoSchema schema;
        std::vector<std::string> even;
        for (int i = 0; i < THREADS; i += 2)
            even.push_back(std::string(JOINED_SID) + "-" + std::to_string(3000 + i));
        // Whatever the moment, the marker (complete, the listed users) and
        // the lists give the same answers.
        std::atomic<int> admitted{0};
        onThreads(THREADS, [&](int i) {
            ADObject user = AutoWorld::user("u" + std::to_string(i), 3000 + i);
            for (int n = 0; n < ROUNDS; ++n) {
                if (i == THREADS - 1) {
                    ADObject marker = schema.getScopeMarker(AutoSchema::USER_SCOPE, true);
                    if (n % 3 == 2) {
                        cache.flush(marker);
                        continue;
                    }
                    autozone::clearSids(marker);
                    autozone::addSids(marker, even);
                    marker["_searchSidListPopulated"] = true;
                    cache.store(marker);
                    continue;
                }
                if (schema.isObjectAllowed(user, 1))
                    admitted.fetch_add(1);
            }
        });
        EXPECT_EQ(admitted.load(), 4 * ROUNDS);
        world.agent.dcCache = nullptr;
    });
}

}  // namespace
}  // namespace vexo::test
