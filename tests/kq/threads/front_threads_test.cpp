// The reader front under threads: eight threads ask a user's rights while
// another installs new store files (renamed over the live one, the pool
// emptied under the write lock, as a load's installation does) and deletes
// the store now and then. Every answer comes from one complete store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "kq/kqcache.h"
#include "kq/samreader.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/log_destination.h"
#include "runtime/thread_count.h"
#include "tests/kq/kq_store_rows.h"
#include "tests/kq/kq_test_support.h"
#include "tests/support/sandbox.h"

namespace vexo {
namespace {

constexpr int kReaders = 8;
constexpr int kInstallations = 40;

// Both rights of a store come from one role: a mix would be 0x0b | 0x30.
std::string storeRows(int rights) { return test::roleRow(1, rights) + test::assignmentRow(1, 1, "u", test::kAlice); }

void install(int rights)
{
    const std::string next = std::string(sam::kKQCachePath) + ".next";
    ::unlink(next.c_str());
    test::writeStore(next, storeRows(rights));
    ASSERT_EQ(std::rename(next.c_str(), sam::kKQCachePath), 0);
    sam::storeLock.writeLock();
    sam::SamReader::Reload();
    sam::storeLock.writeUnlock();
}

TEST(KqFrontThreads, QueriesDuringInstallationsAndDeletions)
{
    if (!test::Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    test::Sandbox().seedDir("/var/tolvenor").run([] {
        // Loads that fail after a deletion log a line each; nobody reads the
        // sandbox's /dev/log here, and a full socket would block the logger.
        setMessageWriter([](int, const char*) {});
        setThreadCount(true);
        ZoneHierarchy::instance().hierarchical = true;
        install(0x0b);
        std::atomic<bool> done{false};
        std::atomic<int> answers{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < kReaders; ++t) {
            readers.emplace_back([&] {
                ADObject alice = test::personWithGroups({});
                while (!done) {
                    uint32_t rights = 0;
                    bool visible = false;
                    try {
                        if (sam::GetSysRights(alice, rights, visible, false)) {
                            ++answers;
                            if (rights != 0x0b && rights != 0x30)
                                ++wrong;
                        }
                    } catch (const std::exception&) {
                        // The store was deleted and could not be loaded here.
                    }
                }
            });
        }
        for (int i = 0; i < kInstallations; ++i) {
            if (i % 5 == 4)
                sam::DeleteCache(false, false, false);
            install(i % 2 ? 0x30 : 0x0b);
        }
        done = true;
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_GT(answers.load(), 0);
        EXPECT_LE(sam::SamReader::PoolSize(), 5u);
        EXPECT_EQ(sam::storeLock.writerFlag(), 0);
        EXPECT_EQ(sam::storeLock.readerCount(), 0);
    });
}

}  // namespace
}  // namespace vexo
