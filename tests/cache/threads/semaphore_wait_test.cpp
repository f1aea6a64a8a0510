// A thread waiting for a unit of the paged-search semaphore wakes when a
// unit is given back.
#include "cache/cache.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>

namespace vexo {
namespace {

TEST(SemaphoreThreads, GiveBackWakesAWaiter)
{
    // Plain threads: declare threaded mode, so the library's locks hold.
    setThreadCount(true);
    Semaphore semaphore(0);
    std::atomic<bool> waiting{false};
    std::atomic<bool> took{false};
    std::thread waiter([&] {
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 30;
        Lock lock(semaphore.mutex);
        waiting = true;
        while (semaphore.count == 0) {
            if (!semaphore.mutex.wait(deadline))
                return;
        }
        --semaphore.count;
        took = true;
    });
    while (!waiting)
        std::this_thread::yield();
    semaphore.giveBack();
    waiter.join();
    EXPECT_TRUE(took);
    EXPECT_EQ(semaphore.count, 0);
}

}  // namespace
}  // namespace vexo
