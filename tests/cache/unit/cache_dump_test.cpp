// The diagnostic dumps of open stores: the dump of a cache (golden), quiet
// mode as a check, the record limit, damaged keys and values, encrypted
// caches and the stores with nothing to dump.
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/memory_store.h"
#include "tests/cache/support/recording_helper.h"
#include "tests/runtime/record_capture.h"
#include "runtime/error_util.h"
#include "tests/support/child.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace vexo {
namespace {

using test::guidHex;
using test::makeObject;

void writeSizedFile(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }

std::string readWhole(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The dump's output and what it raised ("" when nothing).
struct DumpRun {
    std::string output;
    std::string error;
    int rc = 0;
};

DumpRun runDump(const std::function<void(std::ostream&)>& dump)
{
    DumpRun run;
    std::ostringstream out;
    try {
        dump(out);
    } catch (const BadDataException& e) {
        run.error = e.what();
        run.rc = e.rc();
    }
    run.output = out.str();
    return run;
}

class CacheDumpTest : public ::testing::Test {
protected:
    void SetUp() override { NoCacheMode::reset(); }
    void TearDown() override { NoCacheMode::reset(); }
    std::string path(const std::string& name) const { return m_dir.path() + "/" + name; }

    test::ScratchDir m_dir{"cache"};
    test::RecordingHelper m_helper;
};

// The dump of a new cache file: header, the dictionary record (its key
// sorts first), the version record, three newlines.
TEST_F(CacheDumpTest, GoldenDumpOfTheReservedRecords)
{
    test::runInChild([&] {
        setenv("TZ", "UTC", 1);
        tzset();
        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&m_helper);
        cache.open(path("dc.cache"), 1);
        ASSERT_FALSE(cache.isDisabled());
        const std::string golden = readWhole(test::sourceDir() + "/tests/fixtures/cache/reserved_records.dump");
        ASSERT_FALSE(golden.empty());
        const std::string expected = replaceAll(golden, "@FILE@", path("dc.cache"));
        const DumpRun whole = runDump([&](std::ostream& out) { dumpOneDB(out, &store, false); });
        EXPECT_EQ(whole.error, "");
        EXPECT_EQ(whole.output, expected);
        const DumpRun byName = runDump([&](std::ostream& out) { dumpDB(out, path("dc.cache"), false); });
        EXPECT_EQ(byName.output, expected);
    });
}

TEST_F(CacheDumpTest, QuietDumpIsACheck)
{
    DBStore store;
    VexoCache cache(&store);
    cache.setObjectHelper(&m_helper);
    cache.open(path("dc.cache"), 1);
    ADObject object = makeObject(guidHex(0x31), "quiet");
    cache.store(object);
    const DumpRun healthy = runDump([&](std::ostream& out) { dumpOneDB(out, &store, true); });
    EXPECT_EQ(healthy.output, "");
    EXPECT_EQ(healthy.error, "");

    const std::string key = test::bytesOfHex(guidHex(0x32));
    const std::string garbage = "garbage";
    store.store(DBData{16, const_cast<char*>(key.data())}, DBData{garbage.size(), const_cast<char*>(garbage.data())},
                true);
    test::RecordCapture capture("util.dbstore", Logger::DEBUG);
    const DumpRun damaged = runDump([&](std::ostream& out) { dumpOneDB(out, &store, true); });
    ASSERT_NE(damaged.error, "");
    EXPECT_EQ(damaged.rc, -1);
    EXPECT_EQ(damaged.output, "Error while dumping cache db: " + damaged.error + "\n\n");
    EXPECT_EQ(test::RecordCapture::count("Error(rc=-1) while dumping cache db: " + damaged.error), 1u);
    EXPECT_EQ(test::RecordCapture::count("Dumping all cache in DB " + path("dc.cache") + "."), 1u);
}

// A file of 8,192 bytes holds at most 512 records; reading a 513th ends
// the dump as a damaged file.
TEST_F(CacheDumpTest, RecordLimitFollowsTheFileSize)
{
    writeSizedFile(path("big.cache"), 8192);
    test::MemoryStore store;
    for (int i = 0; i < 600; ++i) {
        const std::string guid = guidHex(static_cast<unsigned char>(0x40 + i / 256), static_cast<unsigned char>(i % 256));
        store.records[test::bytesOfHex(guid)] = test::imageOf(makeObject(guid, "n" + std::to_string(i)));
    }
    store.open(path("big.cache"), 1, 0600);
    const std::string text = "Iterated 513 times, assuming " + path("big.cache") + " is corrupt";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "loud");
        const DumpRun run = runDump([&](std::ostream& out) { dumpOneDB(out, &store, quiet); });
        EXPECT_EQ(run.error, text);
        EXPECT_EQ(run.rc, -1);
        const std::string tail = "Error while dumping cache db: " + text + "\n\n";
        ASSERT_GE(run.output.size(), tail.size());
        EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
        EXPECT_EQ(run.output.find("Key[513]: ") != std::string::npos, !quiet);
        EXPECT_EQ(run.output.find("Key[514]: "), std::string::npos);
    }
}

// Keys and values shorter than a GUID (a damaged file) are shown as the
// bytes they have.
TEST_F(CacheDumpTest, ShortKeysAndValues)
{
    writeSizedFile(path("user.idx"), 100);
    test::MemoryStore index;
    index.records["abc"] = std::string("\x01\x02", 2);
    index.records["empty"] = "";
    index.open(path("user.idx"), 1, 0600);
    const DumpRun indexRun = runDump([&](std::ostream& out) { dumpOneDB(out, &index, false); });
    EXPECT_EQ(indexRun.error, "");
    const std::string separator(62, '-');
    EXPECT_EQ(indexRun.output, separator + "\nDumping " + path("user.idx") + "\n" + separator +
                                   "\nKey[1]: abc\n   Value: <GUID=0102>\n"
                                   "Key[2]: empty\n   Value: <GUID=>\n\n\n\n");

    writeSizedFile(path("short.cache"), 100);
    test::MemoryStore cache;
    cache.records[std::string("\x01\x02\x03", 3)] = test::imageOf(makeObject(guidHex(0x51), "short"));
    cache.open(path("short.cache"), 1, 0600);
    const DumpRun cacheRun = runDump([&](std::ostream& out) { dumpOneDB(out, &cache, false); });
    EXPECT_EQ(cacheRun.error, "");
    EXPECT_NE(cacheRun.output.find("Key[1]: <GUID=010203>\nADObject: <GUID=" + guidHex(0x51) + ">\n"), std::string::npos)
        << cacheRun.output;

    // By key: the index entry's short value names no cached object.
    const DumpRun byKey = runDump([&](std::ostream& out) { dumpKeyOneDB(out, &index, "abc"); });
    EXPECT_EQ(byKey.output,
              separator + "\nDumping " + path("user.idx") + "\n" + separator + "\n   Value: <GUID=0102>\n\n");
}

TEST_F(CacheDumpTest, EncryptedCachesAreRefused)
{
    writeSizedFile(path("enc.cache"), 100);
    test::MemoryStore reporting;
    reporting.reportEncrypted = true;
    reporting.records[test::bytesOfHex(guidHex(0x61))] = test::imageOf(makeObject(guidHex(0x61), "secret"));
    reporting.open(path("enc.cache"), 1, 0600);

    DBStore marked;
    marked.open(path("marked.cache"), 1, 0600);
    const std::string key = test::keyOf(CACHE_VERSION_ENCRYPTED_GUID);
    const std::string value = test::versionImage(30498);
    marked.store(DBData{16, const_cast<char*>(key.data())}, DBData{value.size(), const_cast<char*>(value.data())},
                 true);

    const std::string separator(62, '-');
    const std::pair<DBStoreInterface*, std::string> stores[] = {{&reporting, path("enc.cache")},
                                                                {&marked, path("marked.cache")}};
    for (const auto& [store, name] : stores) {
        SCOPED_TRACE(name);
        const std::string header = separator + "\nDumping " + name + "\n" + separator + "\n";
        const std::string refusal = "Cache file " + name + " is encrypted; the cache inspection tool cannot dump it.\n";
        const DumpRun whole = runDump([&](std::ostream& out) { dumpOneDB(out, store, false); });
        EXPECT_EQ(whole.error, "");
        EXPECT_EQ(whole.output, header + refusal);
        const std::string wanted = name == path("enc.cache") ? guidToExtendedDN(Guid(guidHex(0x61)).bytes()) + ";"
                                                              : CACHE_VERSION_ENCRYPTED_GUID.toExtendedDN() + ";";
        const DumpRun one = runDump([&](std::ostream& out) { dumpKeyOneDB(out, store, wanted); });
        EXPECT_EQ(one.output, header + refusal);
    }
}

TEST_F(CacheDumpTest, NothingToDump)
{
    test::runInChild([&] {
        EXPECT_EQ(runDump([](std::ostream& out) { dumpOneDB(out, nullptr, false); }).output, "");
        EXPECT_EQ(runDump([](std::ostream& out) { dumpKeyOneDB(out, nullptr, "k"); }).output, "");
        EXPECT_EQ(runDump([](std::ostream& out) { dumpDB(out, "", false); }).output, "");
        EXPECT_EQ(runDump([](std::ostream& out) { dumpKeyDB(out, "", "k"); }).output, "");
        EXPECT_EQ(runDump([&](std::ostream& out) { dumpDB(out, path("not-open.cache"), false); }).output, "");

        DBStore store;
        VexoCache cache(&store);
        cache.setObjectHelper(&m_helper);
        cache.open(path("dc.cache"), 1);
        EXPECT_EQ(runDump([&](std::ostream& out) { dumpKeyOneDB(out, &store, "<GUID=" + guidHex(0x71) + ">;"); })
                      .output,
                  "");
        EXPECT_EQ(runDump([&](std::ostream& out) { dumpKeyOneDB(out, &store, "no such key"); }).output, "");
    });
}

TEST_F(CacheDumpTest, UnexaminableFileIsReported)
{
    test::MemoryStore store;
    store.open(path("absent.cache"), 1, 0600);
    const DumpRun run = runDump([&](std::ostream& out) { dumpOneDB(out, &store, false); });
    const std::string text = "stat(" + path("absent.cache") + ") failed: No such file or directory";
    EXPECT_EQ(run.error, text);
    EXPECT_EQ(run.rc, ENOENT);
    EXPECT_EQ(run.output, "Error while dumping cache db: " + text + "\n\n");
}

}  // namespace
}  // namespace vexo
