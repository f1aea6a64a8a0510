// The helpers under threads: one singleton per class, one GUID per marker
// key, base lists and the registry's lists read while another thread
// resets them, one container list.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "objecthelper/ad_object_helper.h"
#include "objecthelper/categories.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/gc_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/thread.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

void* runBody(void* arg)
{
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

// Runs body(i) on count threads of the runtime (the process's locks are
// real only while such threads live), released together.
template <typename Body>
void onThreads(int count, Body body)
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
        threads.back()->start("helper-test", &runBody, &jobs[static_cast<std::size_t>(i)]);
    }
    go = true;
    for (auto& thread : threads)
        thread->join();
}

TEST(ObjectHelperThreads, OneInstancePerHelper)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        std::vector<std::vector<const void*>> seen(8);
        onThreads(8, [&](int i) {
            seen[i] = {&ObjectHelper::instance(), &GCObjectHelper::instance(), &ADObjectHelper::instance(),
                       &MarkerObjectHelper::instance(), &GroupObjectHelper::instance(),
                       &UserObjectHelper::instance()};
        });
        for (const auto& addresses : seen)
            EXPECT_EQ(addresses, seen[0]);
    });
}

TEST(MarkerHelperThreads, OneGuidPerKey)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        std::vector<Guid> guids(16);
        onThreads(16, [&](int i) { guids[i] = MarkerObjectHelper::instance().getMarkerGuid("k", true); });
        const std::set<std::string> distinct = [&] {
            std::set<std::string> out;
            for (const Guid& guid : guids)
                out.insert(guid.toHex());
            return out;
        }();
        EXPECT_EQ(distinct.size(), 1U);
        EXPECT_EQ(bdbDump("/var/tolvenor/search.idx").records.size(), 1U);
    });
}

TEST(ObjectHelperThreads, BaseListReadWhileReset)
{
    ScopedKey custom("agentrix.custom.attributes", "a b c");
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    onThreads(5, [&](int i) {
        if (i == 0) {
            for (int n = 0; n < 200; ++n)
                resetBaseAttrList();
            done = true;
            return;
        }
        do {
            const char* const* list = baseAttrList();
            std::size_t n = 0;
            while (list[n] != nullptr)
                ++n;
            EXPECT_EQ(n, 9U);
            EXPECT_STREQ(list[8], "c");
            ++walks;
        } while (!done.load());
    });
    EXPECT_GT(walks.load(), 0);
}

TEST(CategoryRegistryThreads, OneContainerList)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        std::vector<const char* const*> seen(8);
        onThreads(8, [&](int i) { seen[i] = ContainerObjectHelper::attrList(); });
        for (const char* const* list : seen)
            EXPECT_EQ(list, seen[0]);
    });
}

TEST(CategoryRegistryThreads, ListsReadWhileReset)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        std::atomic<bool> done{false};
        std::atomic<int> walks{0};
        onThreads(4, [&](int i) {
            if (i == 0) {
                for (int n = 0; n < 50; ++n)
                    resetAttrLists();
                done = true;
                return;
            }
            do {
                for (const char* const* list : {allAttrList(), UserObjectHelper::userOrComputerAttrList()}) {
                    std::size_t n = 0;
                    while (list[n] != nullptr)
                        EXPECT_NE(list[n++][0], '\0');
                    EXPECT_GT(n, 6U);
                }
                // The current arrays answer their well-known ids.
                const uint32_t id = attrListId(allAttrList());
                EXPECT_TRUE(id == 26U || id >= 37U) << id;
                ++walks;
            } while (!done.load());
        });
        EXPECT_GT(walks.load(), 0);
        EXPECT_EQ(attrListId(allAttrList()), 26U);
    });
}

}  // namespace
}  // namespace vexo::test
