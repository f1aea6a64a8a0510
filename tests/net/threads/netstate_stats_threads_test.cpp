// Reports from many threads land in one record each, none lost.
#include "discovery/netstate.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vexo {
namespace {

TEST(NetstateStatsThreads, ConcurrentReportsAreAllCounted)
{
    // Plain threads: declare threaded mode, so the library's locks hold.
    setThreadCount(true);
    constexpr int kThreads = 8;
    constexpr int kReports = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kReports; ++i) {
                const std::string server = "dc" + std::to_string(i % 4) + ".threads.test";
                if ((i + t) % 2 == 0)
                    NetworkState::reportSuccess(server);
                else
                    NetworkState::reportFailure(server);
            }
        });
    for (auto& t : threads)
        t.join();
    int total = 0;
    for (int i = 0; i < 4; ++i) {
        const DCStatPtr stat = NetworkState::getDCStat("dc" + std::to_string(i) + ".threads.test");
        total += stat->successes + stat->failures;
    }
    EXPECT_EQ(total, kThreads * kReports);
    setThreadCount(false);
}

}  // namespace
}  // namespace vexo
