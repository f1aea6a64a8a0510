// Use statistics: counts, times and the down mark of a failed controller.
#include "tests/support/child.h"
#include "net/netclock.h"
#include "discovery/netstate.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

TEST(NetstateStats, ReportsCountAndMarkDown)
{
    test::runInChild([] {
        auto dc = std::make_shared<DCInfo>();
        dc->name = "dc1.example.com";
        dc->up = true;
        dc->pinged = netNow();
        NetworkState::dcMap[dc->name] = dc;

        NetworkState::reportSuccess("DC1.example.com");
        NetworkState::reportSuccess("DC1.example.com");
        EXPECT_TRUE(dc->up) << "a success never marks up or down";
        NetworkState::reportFailure("DC1.example.com");
        EXPECT_FALSE(dc->up) << "found under the lower-case name";

        const DCStatPtr stat = NetworkState::getDCStat("DC1.example.com");
        EXPECT_EQ(stat->successes.load(), 2);
        EXPECT_EQ(stat->failures.load(), 1);
        EXPECT_GE(stat->lastFailure.load(), stat->lastSuccess.load());
        EXPECT_NE(stat->lastSuccess.load(), 0);
        EXPECT_EQ(NetworkState::dcStats.count("dc1.example.com"), 0u) << "statistics keep the name as given";

        NetworkState::reportFailure("");
        EXPECT_EQ(NetworkState::dcStats.size(), 1u);
    });
}

TEST(NetstateStats, FirstUseMakesAZeroRecordOnce)
{
    test::runInChild([] {
        const DCStatPtr first = NetworkState::getDCStat("dc9");
        EXPECT_EQ(first->successes.load() + first->failures.load(), 0);
        EXPECT_EQ(first->lastSuccess.load() + first->lastFailure.load(), 0);
        EXPECT_EQ(NetworkState::getDCStat("dc9"), first);
    });
}

}  // namespace
}  // namespace vexo
