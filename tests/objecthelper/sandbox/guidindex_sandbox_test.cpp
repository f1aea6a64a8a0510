// The GUID index files under the system's fixed "/var/tolvenor", in a
// private /var: the records as db5.3_dump reads them, the damage and the
// no-cache cases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "objecthelper/guidindex.h"
#include "runtime/properties.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Each test opens a GuidIndex named "t", which lives in this file, and checks it from two sides:
// through its own calls and through the Berkeley DB tools or plain system calls. The index answers
// a null GUID for what it cannot find or read, and failures do not reach the caller as exceptions.
// Damage to the file is repaired in place, while a store that cannot be opened or used turns on
// NoCacheMode, a state shared by the whole process. A put made after that mode is reset starts the
// file anew.
constexpr const char* PATH = "/var/tolvenor/t.idx";

TEST(GuidIndexSandbox, GetPutReplaceErase)
{
    tolvenor().run([] {
        GuidIndex index("t");
        EXPECT_EQ(index.path(), PATH);
        EXPECT_TRUE(index.get("k").isNull());
        index.put("k", G1);
        EXPECT_EQ(index.get("k"), G1);
        index.put("k", G2);
        EXPECT_EQ(index.get("k"), G2);
        EXPECT_NO_THROW(index.erase("missing"));
        // Keys are compared byte for byte, so "K" and "k" are two entries. Callers that want to
        // ignore case must fold the key themselves.
        index.put("K", G1);
        EXPECT_EQ(index.get("K"), G1);
        EXPECT_EQ(index.get("k"), G2);
        EXPECT_EQ(index.size(), 2);
        index.erase("k");
        EXPECT_TRUE(index.get("k").isNull());
        EXPECT_EQ(index.size(), 1);
    });
}

TEST(GuidIndexSandbox, FirstAndNext)
{
    tolvenor().run([] {
        GuidIndex index("t");
        std::string key;
        bool atEnd = false;
        // On an empty index the null GUID comes together with atEnd set, which is how a caller
        // tells the end of the walk.
        EXPECT_TRUE(index.first(key, atEnd).isNull());
        EXPECT_TRUE(atEnd);
        // Entered in reverse, so that the walk shows key order and not the order of the puts.
        index.put("b", G2);
        index.put("a", G1);
        EXPECT_EQ(index.first(key, atEnd), G1);
        EXPECT_FALSE(atEnd);
        EXPECT_EQ(key, "a");
        std::string after;
        EXPECT_EQ(index.next(key, after, atEnd), G2);
        EXPECT_EQ(after, "b");
        // The two strings change roles: the key found last goes in, and the other one receives the
        // next key.
        EXPECT_TRUE(index.next(after, key, atEnd).isNull());
        EXPECT_TRUE(atEnd);
    });
}

TEST(GuidIndexSandbox, ProcessesShareTheFile)
{
    tolvenor().run([] {
        // Each child opens its own index, so the GUID can pass between them only through the file.
        runInChild([] { GuidIndex("t").put("shared", G1); });
        runInChild([] { EXPECT_EQ(GuidIndex("t").get("shared"), G1); });
    });
}

TEST(GuidIndexSandbox, FileAsTheLibraryReadsIt)
{
    tolvenor().run([] {
        ::umask(0);
        {
            GuidIndex index("t");
            index.put("999", G1);
            index.put("~:CN=x", G2);
            index.put("1000", G1);
        }
        // The order is that of bytes, not numbers: '1' sorts before '9', so "1000" precedes "999",
        // and '~' comes after the digits. The record numbers below rely on it.
        EXPECT_EQ(keysOf(PATH), (std::vector<std::string>{"1000", "999", "~:CN=x"}));
        const BdbDump dump = bdbDump(PATH);
        ASSERT_EQ(dump.records.size(), 3U);
        EXPECT_EQ(dump.records[1].second, G1.toHex());
        EXPECT_EQ(dump.records[2].second, G2.toHex());
        struct stat st {};
        ASSERT_EQ(::stat(PATH, &st), 0);
        // With the umask cleared nothing is masked out, so the owner-only mode must come from the
        // index itself.
        EXPECT_EQ(st.st_mode & 07777, 0600U);
    });
}

TEST(GuidIndexSandbox, GarbageFileIsReplaced)
{
    tolvenor().seed(PATH, "this is no database at all, just text that fills a page or two", 0600).run([] {
        GuidIndex index("t");
        EXPECT_EQ(index.size(), 0);
        index.put("k", G1);
        EXPECT_EQ(index.get("k"), G1);
        // A damaged file costs its contents but must not turn caching off.
        EXPECT_FALSE(NoCacheMode::isSet());
    });
}

// What stands at the index path and is no index file of ours: the index
// starts empty over a regular file of its own, the target of a link keeps
// its bytes, and nothing blocks (the alarm ends a run that would).
TEST(GuidIndexSandbox, PathThatIsNoIndexFileIsReplaced)
{
    const std::string victim = "the target of a link, which an index must never empty";
    struct Row {
        const char* what;
        std::function<void()> plant;
    } rows[] = {
        {"link to another file", [] { ASSERT_EQ(::symlink("/var/lib/victim", PATH), 0); }},
        {"link to a missing file", [] { ASSERT_EQ(::symlink("/var/lib/none", PATH), 0); }},
        {"FIFO", [] { ASSERT_EQ(::mkfifo(PATH, 0600), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tolvenor().seed("/var/lib/victim", victim, 0600).run([&] {
            ::alarm(30);
            // Planted inside the sandbox, before the index is opened, so the path and the link
            // targets are those of the private /var.
            row.plant();
            {
                GuidIndex index("t");
                EXPECT_EQ(index.size(), 0);
                index.put("k", G1);
                EXPECT_EQ(index.get("k"), G1);
            }
            struct stat st {};
            // lstat does not follow links: a link left at the path would show as a link here,
            // while stat would report its target.
            ASSERT_EQ(::lstat(PATH, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(keysOf(PATH), std::vector<std::string>{"k"});
            std::ifstream target("/var/lib/victim");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), victim);
            // Opening a dangling link for creation would make its target; the file must not have
            // appeared.
            EXPECT_NE(::access("/var/lib/none", F_OK), 0);
            EXPECT_FALSE(NoCacheMode::isSet());
        });
    }
}

TEST(GuidIndexSandbox, ShortValueIsDropped)
{
    tolvenor().run([] {
        { GuidIndex("t").put("good", G1); }
        // In this text form the tool reads a key line and then a value line, so "bad" gets the 5
        // bytes "abcde", too few for a GUID. The index is closed before the tool writes to the
        // file.
        const ToolResult load = runTool({"db5.3_load", "-T", "-t", "btree", PATH}, "bad\nabcde\n");
        ASSERT_EQ(load.exitCode, 0) << load.output;
        ASSERT_EQ(bdbDump(PATH).records.size(), 2U);
        RecordCapture capture("base.guidindex");
        {
            GuidIndex index("t");
            // The read itself removes the broken record, as the key list below shows; the good one
            // stays and caching stays on.
            EXPECT_TRUE(index.get("bad").isNull());
            EXPECT_EQ(index.get("good"), G1);
        }
        EXPECT_EQ(RecordCapture::count("GuidIndex::get: /var/tolvenor/t.idx: value of 5 bytes under key bad dropped"),
                  1U);
        EXPECT_EQ(keysOf(PATH), std::vector<std::string>{"good"});
        EXPECT_FALSE(NoCacheMode::isSet());
    });
}

TEST(GuidIndexSandbox, DirectoryThatIsAFile)
{
    // A bare Sandbox, because the seeded path must be a file where the index expects its
    // directory.
    Sandbox().seed("/var/tolvenor", "not a directory").run([] {
        RecordCapture capture("base.guidindex");
        GuidIndex index("t");
        EXPECT_EQ(RecordCapture::count("/var/tolvenor/t.idx: IO exception, Cannot open database"), 1U);
        EXPECT_EQ(RecordCapture::count("Disabling the agent directory cache"), 1U);
        EXPECT_TRUE(NoCacheMode::isSet());
        EXPECT_TRUE(index.get("k").isNull());
        // The put is dropped without an error, so callers need not ask for the mode first.
        index.put("k", G1);
        EXPECT_TRUE(index.get("k").isNull());
        EXPECT_EQ(index.size(), 0);
    });
}

TEST(GuidIndexSandbox, NoCacheModeAfterOpening)
{
    tolvenor().run([] {
        RecordCapture capture("base.guidindex", Logger::TRACE);
        GuidIndex index("t");
        index.put("a", G1);
        // The open index notices the mode only at its next put, so the read that follows still
        // succeeds.
        NoCacheMode::set();
        // Answers from the file until the next put.
        EXPECT_EQ(index.get("a"), G1);
        index.put("b", G2);
        EXPECT_EQ(RecordCapture::count("GuidIndex::put: /var/tolvenor/t.idx nocache"), 1U);
        // After the refused put the index answers as if empty, though "a" is still in the file.
        EXPECT_TRUE(index.get("a").isNull());
        EXPECT_EQ(index.size(), 0);
        // first and next still walk the unchanged file.
        std::string key;
        bool atEnd = true;
        // The key comes from the file, but the GUID is withheld. A null GUID alone therefore does
        // not mean that the walk has ended.
        EXPECT_TRUE(index.first(key, atEnd).isNull());
        EXPECT_EQ(key, "a");
        EXPECT_EQ(keysOf(PATH), std::vector<std::string>{"a"});

        Props().put("agentrix.cache.disable", "false");
        NoCacheMode::reset();
        // The first put after the reset recovers the index with a new file: "a" from before is
        // gone and only "c" is in it.
        index.put("c", G2);
        EXPECT_EQ(RecordCapture::count("GuidIndex::recover: /var/tolvenor/t.idx"), 1U);
        EXPECT_EQ(keysOf(PATH), std::vector<std::string>{"c"});
        EXPECT_EQ(index.get("c"), G2);
    });
}

TEST(GuidIndexSandbox, IndexMadeWhileCachingWasOffComesBack)
{
    tolvenor().run([] {
        RecordCapture capture("base.guidindex", Logger::TRACE);
        // Set before the index is made, so the constructor leaves the disk alone.
        NoCacheMode::set();
        GuidIndex index("t");
        EXPECT_EQ(RecordCapture::count("cache disabled, not creating guid index"), 1U);
        EXPECT_EQ(::access(PATH, F_OK), -1);
        index.put("a", G1);
        EXPECT_EQ(RecordCapture::count("GuidIndex::put: /var/tolvenor/t.idx nocache"), 1U);
        EXPECT_EQ(index.size(), 0);

        Props().put("agentrix.cache.disable", "false");
        NoCacheMode::reset();
        // This put both creates the file and stores "b". The "a" put while caching was off was not
        // kept for later.
        index.put("b", G2);
        EXPECT_FALSE(NoCacheMode::isSet());
        EXPECT_EQ(index.get("b"), G2);
        EXPECT_EQ(keysOf(PATH), std::vector<std::string>{"b"});
    });
}

TEST(GuidIndexSandbox, ClosedStoresTakeTheNoCachePath)
{
    tolvenor().run([] {
        RecordCapture capture("base.guidindex");
        GuidIndex index("t");
        index.put("a", G1);
        // Closes the database under the living index, so its next read fails.
        DBStore::closeAll();
        EXPECT_TRUE(index.get("a").isNull());
        EXPECT_EQ(RecordCapture::count("/var/tolvenor/t.idx: IO exception"), 1U);
        EXPECT_EQ(RecordCapture::count("GuidIndex::nocache: /var/tolvenor/t.idx"), 1U);
        EXPECT_TRUE(NoCacheMode::isSet());
        // This path deletes the file, unlike the mode set by hand in NoCacheModeAfterOpening,
        // where the file keeps its records.
        EXPECT_EQ(::access(PATH, F_OK), -1);
    });
}

}  // namespace
}  // namespace vexo::test
