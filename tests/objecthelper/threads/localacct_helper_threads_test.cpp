// The local-account helpers and the container attribute list made once
// however many threads ask first.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "runtime/thread_count.h"

namespace vexo::test {
namespace {

TEST(LocalAccountHelperThreads, OneInstanceEach)
{
    // The threads here are plain std::thread and not the runtime's Thread that onThreads starts,
    // so the test sets the thread count itself, before the first of them runs.
    setThreadCount(true);
    // Three slots for each of eight threads: thread i writes 3i to 3i + 2, so thread 7 ends at 23
    // and no two threads share a slot.
    std::vector<const void*> seen(24, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] {
            seen[3 * i] = &LocalUserObjectHelper::instance();
            seen[3 * i + 1] = &LocalGroupObjectHelper::instance();
            seen[3 * i + 2] = getLocalAccountContainerAttrs();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Equal addresses collapse in a set, so a size of one means that all eight threads got the
    // same object.
    std::set<const void*> users, groups, lists;
    for (int i = 0; i < 8; ++i) {
        users.insert(seen[3 * i]);
        groups.insert(seen[3 * i + 1]);
        lists.insert(seen[3 * i + 2]);
    }
    EXPECT_EQ(users.size(), 1U);
    EXPECT_EQ(groups.size(), 1U);
    EXPECT_EQ(lists.size(), 1U);
}

}  // namespace
}  // namespace vexo::test
