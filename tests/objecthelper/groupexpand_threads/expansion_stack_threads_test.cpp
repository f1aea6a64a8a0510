// The expansion stack under threads: each thread sees only the groups its
// own walks expand, and a thread started in the middle of a walk does not
// leave the walk's group on the process-wide list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "objecthelper/group_expand.h"
#include "objecthelper/group_object_helper.h"
#include "runtime/thread.h"
#include "runtime/thread_count.h"
#include "tests/objecthelper/doubles/member_ext_schema.h"
#include "tests/objecthelper/groupexpand_unit/expand_world.h"
#include "tests/objecthelper/support/on_threads.h"

namespace vexo::test {
namespace {

class NoIndexFilesForStacks : public ::testing::Environment {
public:
    void SetUp() override { NoCacheMode::set(); }
};
const auto* const stackEnvironment = ::testing::AddGlobalTestEnvironment(new NoIndexFilesForStacks);

std::string groupDN(int i) { return "CN=G" + std::to_string(i) + ",OU=vexo,DC=vexo,DC=test"; }
std::string memberDN(int i) { return "CN=m" + std::to_string(i) + ",OU=vexo,DC=vexo,DC=test"; }

TEST(GroupExpandStack, EachThreadSeesOnlyItsOwnWalks)
{
    ExpandWorld world;
    for (int i = 0; i < 2; ++i) {
        const std::string member = world.user(20 + i, memberDN(i), "m" + std::to_string(i), {{"uidNumber", {"1"}}});
        world.group(1 + i, groupDN(i), {member});
    }
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    ScopedSchemaLevel level(schema);
    // Both walks wait for each other inside, so a shared list would hold
    // both groups when either looks.
    std::atomic<int> inside{0};
    std::mutex seenMutex;
    std::vector<std::vector<std::string>> seen;
    schema->onExtensionCall = [&](int type) {
        if (type != 1)
            return;
        ++inside;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::lock_guard<std::mutex> guard(seenMutex);
        seen.push_back(GroupObjectHelper::expansionStack());
    };
    std::vector<ADObject> groups = {world.groupObject(groupDN(0)), world.groupObject(groupDN(1))};
    std::atomic<int> rebuilt{0};
    onThreads(2, [&](int i) {
        DoneGroups done;
        if (fetchGroupUsers(groups[static_cast<std::size_t>(i)], done, 0x5))
            ++rebuilt;
        EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());
    });
    EXPECT_EQ(rebuilt.load(), 2);
    ASSERT_EQ(inside.load(), 2);
    ASSERT_EQ(seen.size(), 2U);
    for (const auto& stack : seen)
        EXPECT_EQ(stack.size(), 1U);
    EXPECT_NE(seen[0], seen[1]);
}

TEST(GroupExpandStack, ThreadStartedInsideAWalkLeavesNoEntryBehind)
{
    ASSERT_EQ(liveThreadCount(), 0) << "the test needs a process without threads";
    ExpandWorld world;
    const std::string member = world.user(30, memberDN(9), "m9", {{"uidNumber", {"1"}}});
    world.group(9, groupDN(9), {member});
    auto schema = std::make_shared<MemberExtSchema>(world.directory);
    ScopedSchemaLevel level(schema);
    std::unique_ptr<Thread> started;
    schema->onExtensionCall = [&](int) {
        if (!started)
            started = std::make_unique<Thread>();
    };
    ADObject group = world.groupObject(groupDN(9));
    DoneGroups done;
    EXPECT_TRUE(fetchGroupUsers(group, done, 0x5));
    ASSERT_TRUE(started);
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty());  // this thread's own list
    started.reset();
    ASSERT_EQ(liveThreadCount(), 0);
    EXPECT_TRUE(GroupObjectHelper::expansionStack().empty()) << GroupObjectHelper::expansionStack().front();
}

}  // namespace
}  // namespace vexo::test
