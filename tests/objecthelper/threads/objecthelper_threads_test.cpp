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
#include "objecthelper/extattr.h"
#include "objecthelper/gc_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/runtime/scoped_key.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Runs reset resets times on one thread while readers - 1 others call read
// until it is done; answers how many reads ran.
template <typename Reset, typename Read>
int readWhileReset(int readers, int resets, Reset reset, Read read)
{
    // The resetting thread sets done after its last reset; the readers poll it between reads.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Index 0 is the resetting thread, hence the one extra: with four readers five threads start.
    onThreads(readers + 1, [&](int i) {
        if (i == 0) {
            for (int n = 0; n < resets; ++n)
                reset();
            done = true;
            return;
        }
        // The test of done comes last, so a reader that starts after the final reset still reads
        // once. The result is therefore at least the number of readers, unless a read throws.
        do {
            read();
            ++reads;
        } while (!done.load());
    });
    // The threads are joined by now, so the count is final.
    return reads.load();
}

TEST(ObjectHelperThreads, OneInstancePerHelper)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        std::vector<std::vector<const void*>> seen(8);
        onThreads(8, [&](int i) {
            // Each thread asks for the six helpers in the same order, which lets the whole vectors
            // be compared position by position below.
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
    // Sixteen threads ask for the same key at once. Had two of them each made a GUID, the set
    // below would hold two strings.
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        std::vector<Guid> guids(16);
        onThreads(16, [&](int i) { guids[i] = MarkerObjectHelper::instance().getMarkerGuid("k", true); });
        // The GUIDs are compared through their hex form, which gives the set an ordering to work
        // with.
        const std::set<std::string> distinct = [&] {
            std::set<std::string> out;
            for (const Guid& guid : guids)
                out.insert(guid.toHex());
            return out;
        }();
        EXPECT_EQ(distinct.size(), 1U);
        // The index file is checked as well as the answers: the race must leave one record on
        // disk, not one for each thread that asked.
        EXPECT_EQ(bdbDump("/var/tolvenor/search.idx").records.size(), 1U);
    });
}

TEST(ObjectHelperThreads, BaseListReadWhileReset)
{
    // The three custom names follow six others, which makes nine entries with "c" at index 8. The
    // key has to be set before the first reset, so that each list built during the test has the
    // same content.
    ScopedKey custom("agentrix.custom.attributes", "a b c");
    const int walks = readWhileReset(4, 200, &resetBaseAttrList, [] {
        // The pointer is fetched once and the walk stays on that array. A reset may replace the
        // list in the middle of the walk, so the array handed out must stay readable and
        // unchanged.
        const char* const* list = baseAttrList();
        std::size_t n = 0;
        while (list[n] != nullptr)
            ++n;
        EXPECT_EQ(n, 9U);
        EXPECT_STREQ(list[8], "c");
    });
    // Shows that the expectations inside the reader ran at all.
    EXPECT_GT(walks, 0);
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
        const int walks = readWhileReset(3, 50, &resetAttrLists, [] {
            // Both pointers are taken before the first walk, so the second array may already have
            // been replaced when its turn comes and must still be whole.
            for (const char* const* list : {allAttrList(), UserObjectHelper::userOrComputerAttrList()}) {
                std::size_t n = 0;
                while (list[n] != nullptr)
                    EXPECT_NE(list[n++][0], '\0');
                EXPECT_GT(n, 6U);
            }
            // The current arrays answer their well-known ids.
            const uint32_t id = attrListId(allAttrList());
            // A reset between the two calls retires the array just fetched, and its id is then a
            // hash of 37 or more. Both answers are right while the resets run.
            EXPECT_TRUE(id == 26U || id >= 37U) << id;
        });
        EXPECT_GT(walks, 0);
        // No reset can run after the join, so the list fetched here is the current one and has to
        // answer exactly 26.
        EXPECT_EQ(attrListId(allAttrList()), 26U);
    });
}

// A list that is still the current one around the question answers its
// well-known id; only a list retired meanwhile is hashed (37 or more).
TEST(CategoryRegistryThreads, ListIdsOfTheCurrentGeneration)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        using ListFn = const char* const* (*)();
        struct Case {
            ListFn list;
            uint32_t id;
        };
        // The table holds the functions and not their arrays, because each reset replaces the
        // arrays and a stored pointer would soon be a retired one.
        const Case cases[] = {{&allAttrList, 26},
                              {&baseAttrList, 27},
                              {&UserObjectHelper::userOrComputerAttrList, 2},
                              {&GroupObjectHelper::userOrGroupAttrList, 4}};
        // Counts how often the strict branch was taken.
        std::atomic<int> current{0};
        readWhileReset(3, 50, &resetAttrLists, [&] {
            for (const Case& c : cases) {
                const char* const* before = c.list();
                const uint32_t id = attrListId(before);
                // The list is fetched again after the question. The same pointer means it was
                // current all along, so the id must be exact; a different one means a reset fell
                // in between, before or after the id was worked out, so both kinds of id pass.
                if (before == c.list()) {
                    EXPECT_EQ(id, c.id);
                    ++current;
                } else {
                    EXPECT_TRUE(id == c.id || id >= 37U) << id;
                }
            }
        });
        // Without this the test could pass with each read falling into the lenient branch, and no
        // exact id would have been checked.
        EXPECT_GT(current.load(), 0);
        for (const Case& c : cases)
            EXPECT_EQ(attrListId(c.list()), c.id);
    });
}

}  // namespace
}  // namespace vexo::test

// Eight threads using the extended-attribute tables first see one table
// each, fully built.
TEST(ExtAttrThreads, FirstUseBuildsEachTableOnce)
{
    std::vector<const vexo::ExtAttrTable*> aix(8);
    std::vector<const vexo::ExtAttrTable*> hpux(8);
    std::vector<std::size_t> sizes(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            aix[i] = &vexo::aixUserAttrTable();
            hpux[i] = &vexo::hpuxUserAttrTable();
            // The sizes are taken in the thread, straight after the first use, and not after the
            // join. A table seen while it was still being filled would give a smaller sum.
            sizes[i] = aix[i]->size() + hpux[i]->size();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(aix[i], aix[0]);
        EXPECT_EQ(hpux[i], hpux[0]);
        // 115 is the number of entries of both tables together, so a change to either one moves
        // it.
        EXPECT_EQ(sizes[i], 115u);
    }
}
