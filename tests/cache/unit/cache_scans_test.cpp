// The directory object cache's whole-file scans: flushOld by age (and of
// negative entries only), its stop callback and record limit, and check,
// which proves the file readable and rebuilds or disables the cache.
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "tests/cache/support/cache_fixture.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/memory_store.h"
#include "tests/cache/support/recording_helper.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace vexo {
namespace {

using test::guidHex;
using test::makeObject;
using test::RecordCapture;

// Builds the expected key list of a real cache file: the test's own keys plus the reserved ones,
// sorted so that it compares equal to what test::fileKeys reads. The list is taken by value, so
// the caller's copy stays as it was.
std::vector<std::string> scanKeys(std::vector<std::string> keys)
{
    for (const std::string& key : test::reservedKeys())
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Stop callbacks: plain functions, driven by these counters.
int g_stopCalls = 0;
// Number of calls answered with false before stopAfterSomeCalls says stop. With 6, calls one to
// six return false and the seventh returns true. Both counters are globals, so a test sets them
// before it passes the callback.
int g_stopAfter = 0;
bool stopAtOnce() { return true; }
bool stopAfterSomeCalls() { return ++g_stopCalls > g_stopAfter; }

// The fake store keeps its records in memory, so the file on disk matters for its existence and
// its size, not for its bytes.
void writeFileOfSize(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }

class CacheScanTest : public test::CacheFixture {
protected:
    void SetUp() override
    {
        CacheFixture::SetUp();
        openCache();
    }
    // Stores an object whose timestamp lies age seconds in the past, which spares the tests from
    // sleeping. Its key is guidHex(0xc0, n), so a test can name the record later.
    void storeAged(unsigned char n, time_t age, bool negative = false)
    {
        ADObject object = makeObject(guidHex(0xc0, n), "aged" + std::to_string(n), std::time(nullptr) - age);
        if (negative)
            object["_negativeResponse"] = "TRUE";
        m_cache.store(object);
    }
};

TEST_F(CacheScanTest, FlushOldByAge)
{
    storeAged(1, 10);
    storeAged(2, 20);
    // Ages of 10 and 20 seconds are below the limit of 3600, so both records stay.
    EXPECT_EQ(m_cache.flushOld(3600, false, nullptr), 0);
    EXPECT_EQ(test::fileKeys(file()), scanKeys({guidHex(0xc0, 1), guidHex(0xc0, 2)}));

    storeAged(3, 7200);
    storeAged(4, 7200, true);
    // Records 3 and 4 are equally old. With the second argument true the negative one alone is
    // flushed, and the next call, without that restriction, takes record 3.
    EXPECT_EQ(m_cache.flushOld(3600, true, nullptr), 1);
    EXPECT_EQ(test::fileKeys(file()), scanKeys({guidHex(0xc0, 1), guidHex(0xc0, 2), guidHex(0xc0, 3)}));
    EXPECT_EQ(m_cache.flushOld(3600, false, nullptr), 1);
    EXPECT_EQ(test::fileKeys(file()), scanKeys({guidHex(0xc0, 1), guidHex(0xc0, 2)}));

    // The reserved records never age.
    EXPECT_EQ(m_cache.flushOld(0, false, nullptr), 2);
    // An age limit of 0 takes records 1 and 2, which are at least 10 and 20 seconds old, and
    // leaves the reserved keys behind.
    EXPECT_EQ(test::fileKeys(file()), test::reservedKeys());
    EXPECT_EQ(test::bdbVerify(file()), 0);
}

// Exactly age seconds old is not old; one second more is. The scan reads
// the clock once, so the case is repeated until it ran within one second.
TEST_F(CacheScanTest, FlushOldAgeBoundary)
{
    const time_t age = 600;
    bool measured = false;
    for (int attempt = 0; attempt < 20 && !measured; ++attempt) {
        const time_t now = std::time(nullptr);
        ADObject exact = makeObject(guidHex(0xc1, 1), "exact", now - age);
        ADObject older = makeObject(guidHex(0xc1, 2), "older", now - age - 1);
        m_cache.store(exact);
        m_cache.store(older);
        const int flushed = m_cache.flushOld(age, false, nullptr);
        // If the clock moved on, flushOld may have read now + 1 and seen the exact record as 601
        // seconds old. Such an attempt proves nothing; the next one stores both objects again
        // under the same keys with fresh times.
        if (std::time(nullptr) != now)
            continue;
        measured = true;
        EXPECT_EQ(flushed, 1);
        EXPECT_TRUE(m_cache.fetch(Guid(guidHex(0xc1, 1))));
        EXPECT_FALSE(m_cache.fetch(Guid(guidHex(0xc1, 2))));
    }
    // Without this check the test would pass silently if each of the 20 attempts crossed a second.
    EXPECT_TRUE(measured) << "no attempt ran within one second";
}

TEST_F(CacheScanTest, FlushOldStops)
{
    for (unsigned char n = 1; n <= 3; ++n)
        storeAged(n, 7200);
    // The callback is asked before the first record, so the walk collects nothing and the result
    // is 0. The file keeps its three old objects and two reserved records.
    EXPECT_EQ(m_cache.flushOld(60, false, &stopAtOnce), 0);
    EXPECT_EQ(test::fileKeys(file()).size(), 5u);

    // One call before each of the 5 records of the walk, then one before
    // each flush: the second call of the flush phase stops it.
    g_stopCalls = 0;
    g_stopAfter = 5 + 1;
    // The result counts the old entries that the walk found, not those removed: it is 3, although
    // record 1 alone has left the file when the seventh call stops the flush.
    EXPECT_EQ(m_cache.flushOld(60, false, &stopAfterSomeCalls), 3);
    EXPECT_EQ(test::fileKeys(file()), scanKeys({guidHex(0xc0, 2), guidHex(0xc0, 3)}));
}

TEST_F(CacheScanTest, FlushOldOfDisabledCacheAndOfMissingFile)
{
    RecordCapture capture("base.cache", Logger::TRACE);
    ::unlink(file().c_str());
    try {
        m_cache.flushOld(60, false, nullptr);
        // Reached when flushOld returns normally. ADD_FAILURE records the failure without
        // throwing, so the handler below does not swallow it.
        ADD_FAILURE() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(std::string(e.what()), "stat(" + file() + ") failed: No such file or directory");
        EXPECT_EQ(e.rc(), ENOENT);
    }
    m_cache.disable();
    // The file is still missing here, so a result of 0 instead of an exception shows that the
    // disabled state is tested before the file is looked at.
    EXPECT_EQ(m_cache.flushOld(60, false, nullptr), 0);
    EXPECT_EQ(RecordCapture::count("VexoCache::flushOld: " + file() + " nocache"), 1u);
}

// A record whose image cannot be read ends the walk: nothing is flushed.
TEST_F(CacheScanTest, FlushOldStopsAtAnUnreadableRecord)
{
    // Old and negative, so this record would be flushed by the call below if the walk came to its
    // normal end.
    storeAged(1, 7200, true);
    // An old header announcing attributes that the image does not hold.
    std::string damaged = std::string(4, '\0') + test::bytesOfHex(guidHex(0xc2)) + std::string(12, '\0') +
                          std::string("\x10\x27\x00\x00", 4);
    const std::string key = test::bytesOfHex(guidHex(0xc2));
    // Written straight to the store, past the cache, which would otherwise build a readable image
    // itself. The explicit lengths above keep the zero bytes that a plain C string would cut off.
    m_store.store(DBData{16, const_cast<char*>(key.data())}, DBData{damaged.size(), damaged.data()}, true);
    RecordCapture capture("base.cache", Logger::DEBUG);
    EXPECT_EQ(m_cache.flushOld(60, true, nullptr), 0);
    EXPECT_EQ(RecordCapture::count("Exception caught in flushOld() "), 1u);
    EXPECT_TRUE(m_cache.fetch(Guid(guidHex(0xc0, 1))));
    EXPECT_FALSE(m_cache.isDisabled());
}

// Runs the cache over an in-memory store that can be told to cycle its keys or to fail during a
// walk. The mode is reset before and after each test so that it does not carry over to the next
// one.
class CacheScanFakeStoreTest : public ::testing::Test {
protected:
    void SetUp() override { NoCacheMode::reset(); }
    void TearDown() override { NoCacheMode::reset(); }
    std::string file() const { return m_dir.path() + "/fake.cache"; }
    // A cache in service over the fake store, with n objects.
    void openWith(int objects)
    {
        for (int i = 1; i <= objects; ++i) {
            ADObject object = makeObject(guidHex(0xd0, static_cast<unsigned char>(i)), "fake" + std::to_string(i),
                                         std::time(nullptr) - 7200);
            // Images go directly into the fake store before the open, together with the version
            // record, so the cache finds a filled store. The objects are 7200 seconds old, well
            // past the limit of 60 that the tests use.
            m_store.records[test::bytesOfHex(guidHex(0xd0, static_cast<unsigned char>(i)))] = test::imageOf(object);
        }
        m_store.records[test::keyOf(CACHE_VERSION_GUID)] = test::versionImage(30498);
        m_cache.setObjectHelper(&m_helper);
        m_cache.open(file(), 1);
        ASSERT_FALSE(m_cache.isDisabled());
    }

    test::ScratchDir m_dir{"cache"};
    test::MemoryStore m_store;
    test::RecordingHelper m_helper;
    // Declared last and so destroyed first: the cache holds pointers to the store and the helper,
    // which must outlive it.
    VexoCache m_cache{&m_store};
};

// A B-tree whose walk never ends: the walk stops after size / 16 records
// (at least 10) and the cache is given up.
TEST_F(CacheScanFakeStoreTest, FlushOldRecordLimitFollowsTheFileSize)
{
    // Each pair is the file size and the record number at which the walk gives up. 100 / 16 is 6,
    // raised to 10, so record 11 is one too many; 1600 / 16 is 100, so it is record 101; size 0
    // also falls back to 10.
    const std::pair<std::size_t, int> cases[] = {{100, 11}, {1600, 101}, {0, 11}};
    for (const auto& [size, walked] : cases) {
        SCOPED_TRACE(size);
        NoCacheMode::reset();
        m_store.records.clear();
        openWith(3);
        writeFileOfSize(file(), size);
        // Switched on after the open, so that opening sees a finite store, and off again at the
        // end of the round for the next open.
        m_store.cycleKeys = true;
        RecordCapture capture("base.cache", Logger::DEBUG);
        // The three objects are old enough to flush, yet the result is 0: reaching the limit drops
        // the whole cache instead of flushing what was collected.
        EXPECT_EQ(m_cache.flushOld(60, false, nullptr), 0);
        EXPECT_EQ(RecordCapture::count("Suspect infinite iterations caused by corrupt cache: " + std::to_string(walked) +
                                       ". Clearing existing cache."),
                  1u);
        EXPECT_TRUE(m_cache.isDisabled());
        EXPECT_EQ(access(file().c_str(), F_OK), -1);
        m_store.cycleKeys = false;
    }
}

// A store failure during the walk: what was collected is still flushed.
TEST_F(CacheScanFakeStoreTest, FlushOldFlushesWhatItCollectedBeforeAStoreFailure)
{
    openWith(4);
    // flushOld needs the file to exist, and 4096 / 16 allows 256 records, so the limit plays no
    // part here.
    writeFileOfSize(file(), 4096);
    // One step past the first key succeeds and the following one fails, so the walk has collected
    // objects 1 and 2 when it ends. Object 3 is never reached and stays.
    m_store.failNextKeyAfter = 1;
    RecordCapture capture("base.cache", Logger::DEBUG);
    EXPECT_EQ(m_cache.flushOld(60, false, nullptr), 2);
    EXPECT_EQ(RecordCapture::count(file() + ": IO exception"), 1u);
    EXPECT_EQ(m_store.records.count(test::bytesOfHex(guidHex(0xd0, 1))), 0u);
    EXPECT_EQ(m_store.records.count(test::bytesOfHex(guidHex(0xd0, 2))), 0u);
    EXPECT_EQ(m_store.records.count(test::bytesOfHex(guidHex(0xd0, 3))), 1u);
    EXPECT_FALSE(m_cache.isDisabled());
}

// check's walk (with TRACE) has the same bound: a cyclic file disables the
// cache instead of looping.
TEST_F(CacheScanFakeStoreTest, CheckOfACyclicFileDisablesTheCache)
{
    openWith(3);
    writeFileOfSize(file(), 100);
    m_store.cycleKeys = true;
    RecordCapture capture("base.cache", Logger::TRACE);
    m_cache.check();
    EXPECT_EQ(RecordCapture::count("Suspect infinite iterations caused by corrupt cache: 11. Clearing existing cache."),
              1u);
    // Record 11 is still loaded before the limit of 10 ends the walk; record 12 is not.
    EXPECT_EQ(RecordCapture::count("Cache load #11 "), 1u);
    EXPECT_EQ(RecordCapture::count("Cache load #12 "), 0u);
    EXPECT_TRUE(m_cache.isDisabled());
    EXPECT_EQ(access(file().c_str(), F_OK), -1);
}

TEST_F(CacheScanTest, CheckOfAHealthyFile)
{
    ADObject object = makeObject(guidHex(0xe1), "healthy");
    m_cache.store(object);
    const test::BdbDump before = test::bdbDump(file());
    {
        RecordCapture capture("base.cache", Logger::DEBUG);  // no TRACE: nothing loaded
        m_cache.check();
        EXPECT_EQ(RecordCapture::count("Cache load #"), 0u);
    }
    EXPECT_EQ(test::bdbDump(file()).records, before.records);
    {
        // TRACE makes check load each record. The numbering shows that the reserved records are
        // walked too: one object and two reserved records give three loads, and the dump
        // afterwards shows that reading changed nothing.
        RecordCapture capture("base.cache", Logger::TRACE);
        m_cache.check();
        EXPECT_EQ(RecordCapture::count("Cache load #1 CN=healthy,CN=Users,DC=vexo,DC=test"), 1u);
        EXPECT_EQ(RecordCapture::count("Cache load #2 CN=String Dictionary,DC=$"), 1u);
        EXPECT_EQ(RecordCapture::count("Cache load #3 CN=Cache Version,DC=$"), 1u);
        EXPECT_EQ(RecordCapture::count("Cache load #4"), 0u);
    }
    EXPECT_EQ(test::bdbDump(file()).records, before.records);
    EXPECT_FALSE(m_cache.isDisabled());
}

TEST_F(CacheScanTest, CheckOfAnEmptyFileDisablesTheCache)
{
    // Removes the two reserved records beneath the open cache, which leaves a valid file without a
    // single record. check treats that as a read failure and gives the cache up.
    for (const Guid* guid : {&CACHE_DICTIONARY_GUID, &CACHE_VERSION_GUID})
        m_store.erase(DBData{16, const_cast<uint8_t*>(guid->data())});
    RecordCapture capture("base.cache", Logger::DEBUG);
    m_cache.check();
    EXPECT_EQ(RecordCapture::count(file() + ": IO exception"), 1u);
    EXPECT_TRUE(m_cache.isDisabled());
    EXPECT_EQ(access(file().c_str(), F_OK), -1);
}

TEST_F(CacheScanTest, CheckRebuildsAFileWithAnUnreadableRecord)
{
    const std::string key = test::bytesOfHex(guidHex(0xe2));
    const std::string garbage = "not an image";
    m_store.store(DBData{16, const_cast<char*>(key.data())}, DBData{garbage.size(), const_cast<char*>(garbage.data())},
                  true);
    // The level matters: check loads records under TRACE, and loading is what discovers the
    // garbage.
    RecordCapture capture("base.cache", Logger::TRACE);
    m_cache.check();
    // The message carries the cause between the parentheses. It is matched in two parts so that
    // the wording of the cause is not fixed here.
    EXPECT_EQ(RecordCapture::count("Problem reading cache ("), 1u);
    EXPECT_EQ(RecordCapture::count("), deleting old cache file " + file()), 1u);
    EXPECT_FALSE(m_cache.isDisabled());
    // Unlike the empty file, this one is replaced: the cache stays in service with a new file that
    // holds just the reserved records.
    EXPECT_EQ(test::fileKeys(file()), test::reservedKeys());
}

}  // namespace
}  // namespace vexo
