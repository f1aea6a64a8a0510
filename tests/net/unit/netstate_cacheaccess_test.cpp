// The cache access guard: clean-ups wait for the last open guard.
#include "tests/support/child.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_cacheaccess.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <time.h>

namespace vexo {
namespace {

// Checks when the flush and the age-based purge asked for through CacheAccess guards really run. A
// guard's first argument asks for a flush and its second for a purge; a request made while another
// guard is open only sets a static pending flag. The maps, the flags and the guard count are
// static and shared, so each test seeds the maps first and then opens its guards.
void fillState(time_t now)
{
    for (const auto& [name, age] : {std::pair{"old", 601}, std::pair{"edge", 600}, std::pair{"young", 10}}) {
        auto dc = std::make_shared<DCInfo>();
        dc->name = name;
        dc->pinged = now - age;
        NetworkState::dcMap[name] = dc;
    }
    NetworkState::domainMap["example.com"] = std::make_shared<DomainInfo>();
    NetworkState::dcStats["old"] = std::make_shared<DCStat>();
}

TEST(CacheAccess, FlushWaitsForTheOutermostGuardAndDropsAPendingPurge)
{
    test::runInChild([] {
        fillState(netNow());
        {
            CacheAccess outer(false, false);
            {
                CacheAccess inner(false, true);
                // At the closing brace the guards go in reverse order, flusher and then inner,
                // which takes the count from 3 to 1. Neither may run the clean-up, because outer
                // still holds the maps.
                CacheAccess flusher(true, false);
                EXPECT_EQ(NetworkState::dcMap.size(), 3u) << "nothing runs while guards are open";
                EXPECT_TRUE(CacheAccess::flushPending);
                EXPECT_TRUE(CacheAccess::purgePending);
            }
            EXPECT_EQ(NetworkState::dcMap.size(), 3u) << "the outer guard is still open";
            EXPECT_EQ(CacheAccess::accessCount, 1);
        }
        // Even "young", only 10 seconds old, is gone, so this was the flush: a purge would have
        // kept it. The flush also clears the purge request.
        EXPECT_TRUE(NetworkState::dcMap.empty());
        EXPECT_TRUE(NetworkState::domainMap.empty());
        EXPECT_EQ(NetworkState::dcStats.size(), 1u) << "statistics stay";
        EXPECT_FALSE(CacheAccess::flushPending);
        EXPECT_FALSE(CacheAccess::purgePending);
        EXPECT_EQ(CacheAccess::accessCount, 0);
    });
}

TEST(CacheAccess, PurgeWithNoGuardOpenRunsAtOnceByAge)
{
    test::runInChild([] {
        Props().put("domain.live.cache.refresh", "600");
        // Ages are whole seconds: start just after a second begins, so the
        // purge reads the same second that the ages were counted from.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const struct timespec start = {now.tv_sec + 1, 20'000'000L};
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &start, nullptr);
        fillState(netNow());
        // With no other guard open, the constructor purges before it returns. At a limit of 600,
        // the age 601 is dropped and 600 stays.
        CacheAccess guard(false, true);
        EXPECT_EQ(NetworkState::dcMap.count("old"), 0u);
        EXPECT_EQ(NetworkState::dcMap.count("edge"), 1u) << "an age equal to the limit stays";
        EXPECT_EQ(NetworkState::dcMap.count("young"), 1u);
        EXPECT_EQ(NetworkState::domainMap.size(), 1u) << "domains are untouched";
        EXPECT_EQ(CacheAccess::accessCount, 1);
    });
}

}  // namespace
}  // namespace vexo
