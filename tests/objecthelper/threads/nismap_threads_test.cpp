// The NIS-map helpers under threads: one singleton per map and one
// attribute list per map, however many first calls race.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "runtime/thread.h"

namespace vexo::test {
namespace {

void* runNisBody(void* arg)
{
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

template <typename Body>
void onNisThreads(int count, Body body)
{
    std::atomic<bool> go{false};
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < count; ++i)
        jobs.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            body(i);
        });
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start("nismap-test", &runNisBody, &jobs[static_cast<std::size_t>(i)]);
    }
    go = true;
    for (auto& thread : threads)
        thread->join();
}

TEST(NisMapHelperThreads, FirstCallsBuildOnce)
{
    NisMapObjectHelper::resetAttrLists();
    std::vector<const void*> helpers(8);
    std::vector<const char* const*> hostLists(8);
    std::vector<const char* const*> serviceLists(8);
    onNisThreads(8, [&](int i) {
        helpers[i] = nisMapHelperFor(i % 2 == 0 ? "ipHost" : "ipService");
        hostLists[i] = HostObjectHelper::attrList();
        serviceLists[i] = ServiceObjectHelper::attrList();
    });
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(helpers[i], helpers[i % 2]);
        EXPECT_EQ(hostLists[i], hostLists[0]);
        EXPECT_EQ(serviceLists[i], serviceLists[0]);
    }
    EXPECT_EQ(&HostObjectHelper::instance(), helpers[0]);
}

}  // namespace
}  // namespace vexo::test
