// The directory cache under threads: writers, flushes and rebuilds of one
// cache, dumps beside stores that open and close, the no-cache switch.
// Each case must end within its deadline: a lock-order inversion would
// hang it.
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "runtime/thread_count.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/recording_helper.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace vexo {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the bodies on threads of their own for `seconds`, each in a loop;
// a run that does not end within a generous deadline is a deadlock, which
// no test can recover from: the program ends with a message.
void runTogether(const std::vector<std::function<void()>>& bodies, int seconds)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (const auto& body : bodies) {
        threads.emplace_back([&, body] {
            while (!stop.load())
                body();
            ++finished;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (finished.load() < static_cast<int>(bodies.size())) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "threads did not finish within 60 s: deadlock\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& t : threads)
        t.join();
}

class CacheThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setThreadCount(true);
        NoCacheMode::reset();
    }
    void TearDown() override
    {
        NoCacheMode::reset();
        setThreadCount(false);
    }

    test::ScratchDir m_dir{"cache"};
};

// One thread brings a disabled cache back through update (recover rebuilds
// the file); the other stores, flushes and rebuilds. Neither may wait for a
// lock the other holds while holding one it needs.
TEST_F(CacheThreadsTest, UpdateRecoverBesideStoreAndFlush)
{
    test::RecordingHelper helper;
    DBStore store;
    VexoCache cache(&store);
    cache.setObjectHelper(&helper);
    // The writer holds the index lock a while before it wants the store's
    // mutex: a rebuild that holds the store's mutex and then wants the index
    // lock would meet it.
    helper.pauseInIndex(std::chrono::microseconds(200));
    const std::string file = m_dir.path() + "/dc.cache";
    cache.open(file, 1);
    ASSERT_FALSE(cache.isDisabled());
    std::atomic<long> rebuilt{0};
    std::atomic<long> flushed{0};
    runTogether(
        {
            [&] {
                cache.disable();
                NoCacheMode::reset();
                ADObject object = test::makeObject(test::guidHex(0x11), "recovering");
                cache.update(object);
                if (!cache.isDisabled())
                    ++rebuilt;
            },
            [&] {
                ADObject object = test::makeObject(test::guidHex(0x22), "writer");
                cache.store(object);
                cache.flush(object);
                if (cache.flush(true))
                    ++flushed;
                helper.take();
            },
        },
        3);
    EXPECT_GT(rebuilt.load(), 0);
    EXPECT_GT(flushed.load(), 0);
    NoCacheMode::reset();
    EXPECT_TRUE(cache.flush(true));
    EXPECT_FALSE(cache.isDisabled());
    EXPECT_EQ(test::fileKeys(file), test::reservedKeys());
    EXPECT_EQ(test::bdbVerify(file), 0);
}

// Dumps of every open store while stores open and close: the dump walks a
// copy of the list, never holding the list mutex while it takes a store's.
TEST_F(CacheThreadsTest, DumpAllBesideOpenAndClose)
{
    test::RecordingHelper helper;
    DBStore stores[3];
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(m_dir.path() + "/s" + std::to_string(i) + ".cache");
        VexoCache cache(&stores[i]);
        cache.setObjectHelper(&helper);
        cache.open(files.back(), 1);
        ADObject object = test::makeObject(test::guidHex(static_cast<unsigned char>(0x30 + i)), "d" + std::to_string(i));
        cache.store(object);
    }
    std::atomic<long> dumps{0};
    std::atomic<long> refused{0};
    runTogether(
        {
            [&] {
                std::ostringstream out;
                try {
                    dumpDB(out, "", false);
                    ++dumps;
                } catch (const BadDataException&) {
                    ++refused;  // a store closed under the dump
                }
            },
            [&] {
                for (int i = 0; i < 3; ++i) {
                    stores[i].close();
                    stores[i].open(files[i], 1, 0600);
                }
            },
        },
        3);
    EXPECT_GT(dumps.load() + refused.load(), 0);
    for (const std::string& file : files)
        EXPECT_EQ(test::bdbVerify(file), 0);
}

TEST_F(CacheThreadsTest, NoCacheSwitchFromManyThreads)
{
    std::atomic<long> seenOff{0};
    runTogether(
        {
            [] { NoCacheMode::set(); },
            [] { NoCacheMode::reset(); },
            [&] {
                if (!NoCacheMode::isSet())
                    ++seenOff;
            },
        },
        1);
    NoCacheMode::reset();
    EXPECT_FALSE(NoCacheMode::isSet());
}

}  // namespace
}  // namespace vexo
