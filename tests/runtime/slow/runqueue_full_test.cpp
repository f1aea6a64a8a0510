// A producer facing a full queue whose worker does not move waits all of
// its 100 passes (49.5 s) and then fails.

#include "runtime/error_util.h"
#include "runtime/runqueue.h"
#include "runtime/thread.h"
#include "tests/runtime/queue_tasks.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(RunQueueFull, PostFailsAfterTheProducersWait)
{
    Thread threadedMode;
    vexo::test::Journal journal;
    vexo::RunQueue queue("stuck", 10);
    for (int i = 0; i < 10; ++i)
        queue.post(std::make_shared<vexo::test::JournalTask>(journal, "t"));
    ASSERT_TRUE(queue.isThrottling());
    const auto before = std::chrono::steady_clock::now();
    try {
        queue.post(std::make_shared<vexo::test::JournalTask>(journal, "eleventh"));
        FAIL() << "posted to a full queue";
    } catch (const vexo::BufferFullException& e) {
        EXPECT_STREQ(e.what(), "runqueue full 10");
        EXPECT_EQ(e.rc(), -1);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(49500));
    EXPECT_TRUE(queue.isFullSeen());
    EXPECT_EQ(queue.size(), 10u);
}

TEST(RunQueueFull, LogQueueFullIsAnOutOfRangeError)
{
    Thread threadedMode;
    vexo::test::Journal journal;
    vexo::RunQueue queue("Log", 4);
    queue.setLogQueue(true);
    for (int i = 0; i < 4; ++i)
        queue.post(std::make_shared<vexo::test::JournalTask>(journal, "t"));
    try {
        queue.post(std::make_shared<vexo::test::JournalTask>(journal, "fifth"));
        FAIL() << "posted to a full queue";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "runqueue full 4");
    }
}

} // namespace
