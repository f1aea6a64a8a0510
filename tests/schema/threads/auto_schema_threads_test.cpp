// The auto zone on many threads: counted ids are never handed out twice,
// and scope decisions by the lists run beside marker flushes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "tests/objecthelper/support/on_threads.h"
#include "tests/schema/autounit/auto_world.h"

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

}  // namespace
}  // namespace vexo::test
