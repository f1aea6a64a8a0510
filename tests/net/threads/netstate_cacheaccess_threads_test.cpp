// A clean-up asked for by another thread waits for this thread's guard.
#include "tests/support/child.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "runtime/thread_count.h"
#include "discovery/netstate_cacheaccess.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vexo {
namespace {

void fillState()
{
    for (const char* name : {"dc1", "dc2", "dc3"}) {
        auto dc = std::make_shared<DCInfo>();
        dc->name = name;
        dc->pinged = netNow();
        NetworkState::dcMap[name] = dc;
    }
}

TEST(CacheAccess, AnotherThreadsRequestWaitsForThisThreadsGuard)
{
    test::runInChild([] {
        // Plain threads: declare threaded mode, so the library's locks hold.
        setThreadCount(true);
        fillState();
        std::mutex m;
        std::condition_variable cv;
        bool requested = false;
        {
            CacheAccess mine(false, false);
            std::thread other([&] {
                { CacheAccess flusher(true, false); }
                std::lock_guard<std::mutex> hold(m);
                requested = true;
                cv.notify_one();
            });
            {
                std::unique_lock<std::mutex> wait(m);
                cv.wait(wait, [&] { return requested; });
            }
            other.join();
            Lock guard(NetworkState::stateLock);
            EXPECT_EQ(NetworkState::dcMap.size(), 3u);
        }
        EXPECT_TRUE(NetworkState::dcMap.empty());
    });
}

}  // namespace
}  // namespace vexo
