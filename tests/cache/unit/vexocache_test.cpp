// The directory object cache's file: the reserved records, opening old,
// damaged and foreign files, disabling, recovering and rebuilding. The
// files are read back by db5.3_dump and db5.3_verify.
#include "adobject/stringdict.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "tests/cache/support/cache_fixture.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/damaged_pages.h"
#include "tests/cache/support/memory_store.h"
#include "tests/cache/support/recording_helper.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::fileKeys;
using test::imageOf;
using test::keyOf;
using test::versionImage;
using test::RecordCapture;
using test::reservedKeys;

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Records of the capture at a level that contain text.
std::vector<std::string> recordsAt(const char* level, const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& record : RecordCapture::matching(text)) {
        if (record.rfind(level, 0) == 0)
            out.push_back(record);
    }
    return out;
}

// The object a dumped record value holds (hexadecimal from db5.3_dump).
ADObject objectOfDumpedValue(const std::string& hex)
{
    return test::objectOverBytes(test::bytesOfHex(hex));
}

class VexoCacheFileTest : public test::CacheFixture {
protected:
    void TearDown() override
    {
        UserObjectHelper::instance().setIndexBuilt();
        GroupObjectHelper::instance().setIndexBuilt();
        CacheFixture::TearDown();
    }
};

TEST_F(VexoCacheFileTest, OpenOfMissingFileWritesTheReservedRecords)
{
    m_cache.open(file(), 1);
    EXPECT_FALSE(m_cache.isDisabled());
    EXPECT_EQ(m_cache.name(), file());
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the cache's copies are no one else's to read
    const test::BdbDump dump = test::bdbDump(file());
    ASSERT_EQ(dump.keys(), reservedKeys());
    EXPECT_EQ(test::bdbVerify(file()), 0);

    // Dictionary record, then version record, as the file holds them.
    ADObject dictionary = objectOfDumpedValue(dump.records[0].second);
    ADObject version = objectOfDumpedValue(dump.records[1].second);
    EXPECT_EQ(dictionary.getGuid().toHex(), test::DICTIONARY_KEY);
    EXPECT_EQ(version.getGuid().toHex(), test::VERSION_KEY);
    EXPECT_EQ(getStringAttr(version, "_dn", ""), "CN=Cache Version,DC=$");
    EXPECT_EQ(getStringAttr(dictionary, "_dn", ""), "CN=String Dictionary,DC=$");
    EXPECT_EQ(version["VEXO_DICTIONARY_CHECKSUM"].m_values, ADValues{"30498"});
    ADValues expected;
    for (const std::string& entry : currentDictStrings())
        expected.push_back("UNMAPPED_ATTR_PREFIX" + entry);
    EXPECT_EQ(dictionary["VEXO_DICTIONARY_VECTOR"].m_values, expected);
    // The largest acquired time the image's header holds: never expired.
    EXPECT_EQ(dump.records[0].second.substr(0, 8), "ffffffff");
    EXPECT_EQ(dump.records[1].second.substr(0, 8), "ffffffff");

    ADObject fetched = m_cache.fetch(CACHE_VERSION_GUID);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(getIntAttr(fetched, "VEXO_DICTIONARY_CHECKSUM", 0), 30498);
}

// What stood in the file before the cache opened it.
struct Former {
    const char* name;
    std::function<void(const std::string&)> write;
    const char* level;  // of the record that says what was done
    std::string text;
};

void writeRaw(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records)
{
    DBStore raw;
    raw.open(path, 1, 0600);
    for (const auto& [key, value] : records)
        raw.store(DBData{key.size(), const_cast<char*>(key.data())}, DBData{value.size(), const_cast<char*>(value.data())},
                  true);
}

std::vector<Former> formerFiles(const std::string& path)
{
    const std::string object = imageOf(test::makeObject(test::guidHex(0x11), "old"));
    const std::string objectKey = test::bytesOfHex(test::guidHex(0x11));
    // A header that announces more attributes than the image holds.
    const std::string damaged = test::bytesOfHex(std::string(64, 'f')) + std::string("\x10\x27\x00\x00", 4);
    return {
        {"version 12345",
         [=](const std::string& p) {
             writeRaw(p, {{keyOf(CACHE_VERSION_GUID), versionImage(12345)}, {objectKey, object}});
         },
         "INFO", "Flushing old object cache from previous version"},
        {"no version record", [=](const std::string& p) { writeRaw(p, {{objectKey, object}}); }, "INFO",
         "Flushing old object cache from previous version"},
        {"unreadable version record",
         [=](const std::string& p) { writeRaw(p, {{keyOf(CACHE_VERSION_GUID), damaged}}); }, "WARN",
         "Unable to fetch checksum object for cache file " + path + ", reason="},
        {"text file", [](const std::string& p) { std::ofstream(p) << "this is not a store\n"; }, "INFO",
         "Removing corrupt cache file " + path},
    };
}

TEST_F(VexoCacheFileTest, OpenReplacesOldAndDamagedFiles)
{
    for (const Former& former : formerFiles(file())) {
        SCOPED_TRACE(former.name);
        ::unlink(file().c_str());
        former.write(file());
        RecordCapture capture("base.cache", Logger::DEBUG);
        {
            DBStore store;
            VexoCache cache(&store);
            cache.setObjectHelper(&m_helper);
            cache.open(file(), 1);
            EXPECT_FALSE(cache.isDisabled());
            EXPECT_FALSE(NoCacheMode::isSet());
        }
        EXPECT_EQ(fileKeys(file()), reservedKeys());
        EXPECT_EQ(test::bdbVerify(file()), 0);
        EXPECT_EQ(recordsAt(former.level, former.text).size(), 1u) << former.text;
    }
}

// Files at the cache's path that the library must not be trusted with: one
// damaged page that makes the library loop for ever or crash when it reads
// the first key, a size that is no multiple of the page size, a FIFO that
// its blocking open would wait on for ever, a link to another cache. Opened
// in mode 1 each is rebuilt within seconds (the alarm ends a child that
// hangs); the library's messages reach the log, not the standard error; a
// link's target keeps its bytes.
TEST_F(VexoCacheFileTest, FilesTheLibraryCannotBeTrustedWithAreRebuilt)
{
    const std::string image = test::writtenCache(m_dir.path() + "/source.cache", 2000);
    const std::string victim = m_dir.path() + "/victim.cache";
    struct Row {
        std::string what;
        std::function<void(const std::string&)> plant;
        const char* libraryMessage;  // in a WARN record of the store; null: none asked for
    };
    std::vector<Row> rows;
    for (const std::uint32_t seed : test::DAMAGED_PAGE_SEEDS) {
        rows.push_back({"damaged page, seed " + std::to_string(seed),
                        [&, seed](const std::string& p) { test::writeBytes(p, test::withDamagedPage(image, seed)); },
                        "util.dbstore BDB"});
    }
    rows.push_back({"size no multiple of the page size",
                    [&](const std::string& p) { test::writeBytes(p, image.substr(0, image.size() - 100)); },
                    "last_pgno is not correct"});
    rows.push_back({"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, nullptr});
    rows.push_back({"link to another cache",
                    [&](const std::string& p) {
                        test::writeBytes(victim, image);
                        ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0);
                    },
                    nullptr});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(file().c_str());
        row.plant(file());
        test::runInChild([&] {
            ::alarm(60);
            const std::string errors = m_dir.path() + "/stderr";
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(err, 0);
            const int saved = ::dup(STDERR_FILENO);
            RecordCapture capture("base.cache", Logger::DEBUG);
            bool disabled = true;
            {
                ASSERT_EQ(::dup2(err, STDERR_FILENO), STDERR_FILENO);
                DBStore store;
                VexoCache cache(&store);
                cache.setObjectHelper(&m_helper);
                cache.open(file(), 1);
                disabled = cache.isDisabled();
            }
            ASSERT_EQ(::dup2(saved, STDERR_FILENO), STDERR_FILENO);
            EXPECT_FALSE(disabled);
            EXPECT_EQ(recordsAt("INFO", "Removing corrupt cache file " + file()).size(), 1u);
            if (row.libraryMessage != nullptr) {
                EXPECT_FALSE(recordsAt("WARN", row.libraryMessage).empty())
                    << ::testing::PrintToString(recordsAt("WARN", ""));
            }
            std::ifstream written(errors);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "");
        });
        struct stat st {};
        ASSERT_EQ(::lstat(file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(fileKeys(file()), reservedKeys());
        EXPECT_EQ(test::bdbVerify(file()), 0);
    }
    std::ifstream target(victim, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(target), {}) == image);
}

// Mode 2 empties the file as the library opens it: whatever stood there,
// the cache starts with a current, empty file.
TEST_F(VexoCacheFileTest, OpenInMode2StartsAFreshFile)
{
    for (const Former& former : formerFiles(file())) {
        SCOPED_TRACE(former.name);
        ::unlink(file().c_str());
        former.write(file());
        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&m_helper);
        cache.open(file(), 2);
        EXPECT_FALSE(cache.isDisabled());
        EXPECT_EQ(fileKeys(file()), reservedKeys());
    }
}

// A store that cannot empty or cannot reopen its file in mode 2: the cache
// gives up, deletes the file and the process goes on without a cache.
TEST_F(VexoCacheFileTest, Mode2OverAnOldOrRefusedStoreDisables)
{
    struct Case {
        const char* name;
        bool keep;
        bool refuse;
        const char* warning;
    };
    const Case cases[] = {
        {"old version kept", true, false, "Problem upgrading cache from previous version, please run cachepurge -f"},
        {"file refused", false, true, "Problem recreating cache, please run domunlink -f and join again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoCacheMode::reset();
        std::ofstream(file()) << "placeholder";
        test::MemoryStore store;
        store.keepInMode2 = c.keep;
        store.refuseMode2 = c.refuse;
        store.records[keyOf(CACHE_VERSION_GUID)] = versionImage(12345);
        RecordCapture capture("base.cache", Logger::DEBUG);
        VexoCache cache(&store);
        cache.setObjectHelper(&m_helper);
        cache.open(file(), 2);
        EXPECT_TRUE(cache.isDisabled());
        EXPECT_FALSE(fileExists(file()));
        EXPECT_TRUE(NoCacheMode::isSet());
        EXPECT_EQ(recordsAt("WARN", c.warning).size(), 1u);
        EXPECT_EQ(m_helper.take(), std::vector<std::string>{"clearAllIndexes"});
    }
}

TEST_F(VexoCacheFileTest, DisableRecoverAndRebuild)
{
    m_cache.open(file(), 1);
    RecordCapture capture("base.cache", Logger::DEBUG);
    m_cache.disable();
    EXPECT_TRUE(m_cache.isDisabled());
    EXPECT_FALSE(fileExists(file()));
    EXPECT_TRUE(NoCacheMode::isSet());
    EXPECT_EQ(recordsAt("DEBUG", "VexoCache::disable cache: " + file()).size(), 1u);

    m_cache.recover();  // the switch is on: stays out of service
    EXPECT_TRUE(m_cache.isDisabled());
    EXPECT_FALSE(fileExists(file()));

    NoCacheMode::reset();  // the key is absent: on again
    EXPECT_FALSE(NoCacheMode::isSet());
    ADObject object = test::makeObject(test::guidHex(0x21), "back");
    m_cache.update(object);
    EXPECT_FALSE(m_cache.isDisabled());
    EXPECT_EQ(recordsAt("DEBUG", "VexoCache::recover: " + file()).size(), 1u);
    const std::vector<std::string> reserved = reservedKeys();
    std::vector<std::string> keys = {test::guidHex(0x21)};
    keys.insert(keys.end(), reserved.begin(), reserved.end());
    EXPECT_EQ(fileKeys(file()), keys);
    EXPECT_EQ(test::bdbVerify(file()), 0);
}

TEST_F(VexoCacheFileTest, WholeFileFlushWaitsForIndexBuilding)
{
    const std::pair<const char*, ObjectHelper*> helpers[] = {
        {"user", &UserObjectHelper::instance()},
        {"group", &GroupObjectHelper::instance()},
    };
    for (const auto& [name, builder] : helpers) {
        SCOPED_TRACE(name);
        m_cache.open(file(), 2);
        ADObject object = test::makeObject(test::guidHex(0x31), "kept");
        m_cache.store(object);
        const std::vector<std::string> before = fileKeys(file());
        ASSERT_EQ(before.size(), 3u);
        m_helper.take();

        builder->setIndexBuilding();
        EXPECT_FALSE(m_cache.flush(false));
        EXPECT_TRUE(builder->indexBuilding());
        EXPECT_EQ(fileKeys(file()), before);
        EXPECT_FALSE(m_cache.isDisabled());
        EXPECT_TRUE(m_helper.take().empty());

        EXPECT_TRUE(m_cache.flush(true));
        EXPECT_EQ(fileKeys(file()), reservedKeys());
        EXPECT_FALSE(m_cache.isDisabled());
        EXPECT_EQ(m_helper.take(), std::vector<std::string>{"clearAllIndexes"});
        builder->setIndexBuilt();
        EXPECT_TRUE(m_cache.flush(false));
    }
}

// Without a helper the cache could not keep its indexes with the file.
TEST_F(VexoCacheFileTest, CacheWithoutHelperStaysDisabled)
{
    DBStore store;
    VexoCache cache(&store);
    RecordCapture capture("base.cache", Logger::DEBUG);
    cache.open(file(), 1);
    EXPECT_TRUE(cache.isDisabled());
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(fileExists(file()));
    EXPECT_FALSE(cache.flush(true));
    EXPECT_EQ(recordsAt("DEBUG", "VexoCache::flush: " + file() + " has no object helper").size(), 1u);
    NoCacheMode::set();
    NoCacheMode::reset();
    ADObject object = test::makeObject(test::guidHex(0x41), "none");
    cache.update(object);  // recover asks for a rebuild, which is refused
    EXPECT_TRUE(cache.isDisabled());
    EXPECT_FALSE(fileExists(file()));
}

// A cache that was never opened (as a command-line agent builds its
// caches) has no file to rebuild: recovering it changes nothing.
TEST_F(VexoCacheFileTest, NeverOpenedCacheIsNotRebuilt)
{
    test::runInChild([&] {
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
        ADObject object = test::makeObject(test::guidHex(0x45), "early");
        m_cache.update(object);
        EXPECT_TRUE(m_cache.isDisabled());
        EXPECT_FALSE(NoCacheMode::isSet());
        EXPECT_FALSE(m_cache.flush(true));
        EXPECT_FALSE(fileExists(m_dir.path() + "/__db."));
        EXPECT_EQ(m_cache.name(), "");
    });
}

}  // namespace
}  // namespace vexo
