// The helpers under threads: one singleton per class, one GUID per marker
// key, and base lists read while another thread resets them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "objecthelper/ad_object_helper.h"
#include "objecthelper/gc_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

template <typename Body>
void onThreads(int count, Body body)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            body(i);
        });
    go = true;
    for (std::thread& thread : threads)
        thread.join();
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
    std::thread resetter([&] {
        for (int i = 0; i < 200; ++i)
            resetBaseAttrList();
        done = true;
    });
    onThreads(4, [&](int) {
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
    resetter.join();
    EXPECT_GT(walks.load(), 0);
}

}  // namespace
}  // namespace vexo::test
