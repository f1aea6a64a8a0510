// Key/value store files over Berkeley DB: open modes and their failures,
// the record operations, iterators, the closed store and the open-store
// list. Every file written is read back by db5.3_dump and db5.3_verify.
#include "cache/dbstore.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/cache/support/memory_store.h"
#include "runtime/error_util.h"
#include "tests/support/child.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace vexo {
namespace {

using test::bdbDump;
using test::bdbVerify;
using test::bytesOf;
using test::hexOf;

// A borrowed key or value over a string's bytes.
DBData itemOf(const std::string& bytes)
{
    // The result points into the string and owns nothing. A temporary, as in itemOf("key"), lives
    // until the end of the full expression, which is enough for a call but not for keeping the
    // DBData in a variable.
    return DBData{bytes.size(), const_cast<char*>(bytes.data())};
}

// The bytes of a DBData the store handed out, which it frees.
std::string takeBytes(DBData data)
{
    // The owner frees the buffer on return, after bytesOf has copied it. A null item yields "", so
    // tests that must tell an absent key from an empty value look at the data pointer instead.
    DBBuffer owner(data.data);
    return bytesOf(data);
}

void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Expects the store's file to hold exactly these records in this order
// (hexadecimal key, value), as Berkeley DB's own tools read it.
void expectFileRecords(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records)
{
    // The file is read by separate tools, not through the store. Several tests call this while
    // their store is still open, so it also relies on changes having reached the file. Order
    // counts, because the dump lists records in the order of the tree.
    const test::BdbDump dump = bdbDump(path);
    EXPECT_EQ(dump.exitCode, 0) << path;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [key, value] : records)
        expected.emplace_back(hexOf(key), hexOf(value));
    EXPECT_EQ(dump.records, expected);
    EXPECT_EQ(bdbVerify(path), 0) << path;
}

// Runs the call and compares both the text and the code of the exception. An exception of an
// unrelated type is not caught here and fails the test by leaving it.
template <class E>
void expectThrowText(const std::function<void()>& call, const std::string& text, int rc)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
        EXPECT_EQ(e.rc(), rc) << text;
    }
}

// Gives each test its own scratch directory, so the short file names used below cannot meet those
// of another test.
class DBStoreFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_dir.path() + "/" + name; }

    test::ScratchDir m_dir{"cache"};
};

TEST_F(DBStoreFileTest, OpenModesOverFiles)
{
    writeTextFile(path("text.db"), "not a store\n");
    writeTextFile(path("target.db"), "");
    ASSERT_EQ(::mkfifo(path("fifo.db").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(path("target.db").c_str(), path("link.db").c_str()), 0);
    // A blocking open of the FIFO would end the whole program here.
    ::alarm(60);
    // One open attempt. The message starts with the flags value that the store reports, so the
    // expected text also ties each mode to its flags.
    struct Case {
        const char* file;
        int mode;
        const char* exception;  // "" when the open succeeds
        const char* message;    // after "dbopen(<path>, "
    };
    // The order of the rows matters: text.db must be refused in modes 1 and 0 before mode 2
    // replaces it with an empty store. For an unusable file, mode 1 raises BadDataException while
    // modes 0 and 2 raise IOException. Mode 7 fails on a missing file just as mode 0 does.
    const Case cases[] = {
        {"missing.db", 0, "IOException", "0): No such file or directory"},
        {"missing.db", 7, "IOException", "0): No such file or directory"},
        {"text.db", 1, "BadDataException", "42): damaged: refused by the library's verifier"},
        {"text.db", 0, "IOException", "0): damaged: refused by the library's verifier"},
        {"fifo.db", 0, "IOException", "0): not a regular file"},
        {"fifo.db", 1, "BadDataException", "42): not a regular file"},
        {"fifo.db", 2, "IOException", "242): not a regular file"},
        {"link.db", 1, "BadDataException", "42): a symbolic link"},
        {"link.db", 2, "IOException", "242): a symbolic link"},
        {"text.db", 2, "", ""},
        {"new.db", 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
        DBStore store;
        const std::string file = path(c.file);
        const std::string text = "dbopen(" + file + ", " + c.message;
        if (std::string(c.exception) == "IOException") {
            expectThrowText<IOException>([&] { store.open(file, c.mode, 0600); }, text, -1);
        } else if (std::string(c.exception) == "BadDataException") {
            expectThrowText<BadDataException>([&] { store.open(file, c.mode, 0600); }, text, -1);
        } else {
            store.open(file, c.mode, 0600);
            EXPECT_EQ(store.name(), file);
            // No first key: the opened store is empty, even where text stood before.
            EXPECT_EQ(takeBytes(store.getFirstKey()), "");
            store.close();
            expectFileRecords(file, {});
        }
        // Holds on each path: after a refused open as well as after the close above.
        EXPECT_FALSE(store.isOpen());
    }
    ::alarm(0);
    // Nothing went through the link.
    std::ifstream target(path("target.db"));
    // The link's target is still the empty file written at the start, so neither refused open
    // wrote to it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "");
}

// A process that ignores SIGCHLD never learns how the check's child ended:
// the verdict the child sends decides, so a sound file still opens and a
// damaged one is still refused.
TEST_F(DBStoreFileTest, CheckOfAFileInAProcessIgnoringChildren)
{
    {
        // The block closes the store before the child process opens the same file.
        DBStore store;
        store.open(path("sound.db"), 1, 0600);
        const std::string key = "k";
        store.store(DBData{key.size(), const_cast<char*>(key.data())}, DBData{key.size(), const_cast<char*>(key.data())},
                    true);
    }
    writeTextFile(path("text.db"), "not a store\n");
    // Done in a child so that the changed signal handling does not stay with the test program.
    // With SIGCHLD ignored the system reaps children itself, and waiting for one yields no exit
    // status.
    test::runInChild([&] {
        ::signal(SIGCHLD, SIG_IGN);
        DBStore store;
        store.open(path("sound.db"), 1, 0600);
        EXPECT_TRUE(store.isOpen());
        store.close();
        expectThrowText<BadDataException>([&] { store.open(path("text.db"), 1, 0600); },
                                          "dbopen(" + path("text.db") + ", 42): damaged: refused by the library's verifier",
                                          -1);
    });
}

TEST_F(DBStoreFileTest, OpenTwiceKeepsNameAndOneListEntry)
{
    DBStore store;
    store.open(path("a.db"), 1, 0600);
    // Opening a store that is already open changes nothing: the first name stays, the list holds
    // the store once, and b.db is not even created.
    store.open(path("b.db"), 1, 0600);
    EXPECT_EQ(store.name(), path("a.db"));
    const auto listed = DBStoreInterface::openStores();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &store), 1);
    EXPECT_EQ(DBStore::getDB(path("a.db")), &store);
    EXPECT_EQ(DBStore::getDB(path("b.db")), nullptr);
    EXPECT_NE(access(path("b.db").c_str(), F_OK), 0);
}

TEST_F(DBStoreFileTest, StoreWithAndWithoutOverwrite)
{
    DBStore store;
    store.open(path("s.db"), 1, 0600);
    store.store(itemOf("key"), itemOf("first"), false);
    // A refused store raises AlreadyException with code 0, unlike the -1 of the other failures
    // here. The first value must survive both in the store and in the file.
    expectThrowText<AlreadyException>([&] { store.store(itemOf("key"), itemOf("second"), false); }, "duplicated key",
                                       0);
    EXPECT_EQ(takeBytes(store.fetch(itemOf("key"))), "first");
    expectFileRecords(path("s.db"), {{"key", "first"}});
    store.store(itemOf("key"), itemOf("second"), true);
    EXPECT_EQ(takeBytes(store.fetch(itemOf("key"))), "second");
    EXPECT_TRUE(store.exists(itemOf("key")));
    expectFileRecords(path("s.db"), {{"key", "second"}});
}

TEST_F(DBStoreFileTest, AbsentKeyAndEmptyStore)
{
    DBStore store;
    store.open(path("e.db"), 1, 0600);
    // An absent key is reported by a null pointer and size 0, not by an exception.
    const DBData absent = store.fetch(itemOf("nothing"));
    EXPECT_EQ(absent.data, nullptr);
    EXPECT_EQ(absent.size, 0u);
    EXPECT_FALSE(store.exists(itemOf("nothing")));
    EXPECT_EQ(store.getFirstKey().data, nullptr);
    // Even an empty store hands out an iterator, so callers test valid() and not the pointer.
    // Reading it anyway raises, with different texts for key() and next().
    const std::shared_ptr<DBIterator> iterator = store.getIterator();
    ASSERT_TRUE(iterator);
    EXPECT_FALSE(iterator->valid());
    expectThrowText<IOException>([&] { iterator->key(); }, "No Key", -1);
    expectThrowText<IOException>([&] { iterator->next(); }, "No Item", -1);
    store.erase(itemOf("nothing"));  // an absent key is no failure
    expectFileRecords(path("e.db"), {});
}

// Keys in random order come back in the library's byte order (unsigned
// bytes, a shorter key before its extensions).
TEST_F(DBStoreFileTest, IteratorAndNextKeyWalkInByteOrder)
{
    // The seed goes into the trace, so a failing shuffle can be repeated.
    const uint64_t seed = test::testSeed();
    SCOPED_TRACE(test::seedNote(seed));
    // Chosen for the edges of the order: a key and its extension, a zero byte, and both sides of
    // 0x7f. The explicit lengths keep the zero bytes in the keys.
    std::vector<std::string> keys = {"a", "ab", "b", std::string("\x7f", 1), std::string("\x80", 1),
                                     std::string("\xff\x00", 2), std::string("\x00", 1)};
    std::vector<std::string> shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(seed));
    DBStore store;
    store.open(path("w.db"), 1, 0600);
    for (const std::string& key : shuffled)
        store.store(itemOf(key), itemOf("v" + key), true);
    // Spells out the expected order: 00, a, ab, b, 7f, 80, ff 00. Compared as signed char, 0x80
    // would be -128 and come first.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });

    std::vector<std::string> walked;
    const std::shared_ptr<DBIterator> iterator = store.getIterator();
    while (iterator->valid()) {
        // key() shows the current record without moving; next() returns that record's value and
        // then moves on. Asking in this order therefore pairs each key with its own value.
        const std::string key = takeBytes(iterator->key());
        EXPECT_EQ(takeBytes(iterator->next()), "v" + key);
        walked.push_back(key);
    }
    EXPECT_EQ(walked, keys);
    expectThrowText<IOException>([&] { iterator->next(); }, "No Item", -1);
    expectThrowText<IOException>([&] { iterator->key(); }, "No Key", -1);

    std::vector<std::string> stepped;
    // This walk keeps no position: each step hands the previous key back to getNextKey. The loop
    // header has no step because the key must be copied and its buffer freed before the next one
    // is fetched.
    for (DBData key = store.getFirstKey(); key.data != nullptr;) {
        const std::string bytes = takeBytes(key);
        stepped.push_back(bytes);
        key = store.getNextKey(itemOf(bytes));
    }
    EXPECT_EQ(stepped, keys);
    // The last key has no successor, which gives a null item where the iterator raises an
    // exception.
    EXPECT_EQ(store.getNextKey(itemOf(keys.back())).data, nullptr);

    std::vector<std::pair<std::string, std::string>> records;
    for (const std::string& key : keys)
        records.emplace_back(key, "v" + key);
    expectFileRecords(path("w.db"), records);
}

// A key deleted between two steps: the walk goes on with the key that
// followed it, skipping nothing.
TEST_F(DBStoreFileTest, DeletedKeyDoesNotSkipItsSuccessor)
{
    DBStore store;
    store.open(path("d.db"), 1, 0600);
    for (const char* key : {"a", "b", "c", "d"})
        store.store(itemOf(key), itemOf(std::string("v") + key), true);

    const std::shared_ptr<DBIterator> iterator = store.getIterator();
    EXPECT_EQ(takeBytes(iterator->next()), "va");
    // The iterator now stands on b and already holds that record, which is why the erase below
    // does not take it away.
    EXPECT_EQ(takeBytes(iterator->key()), "b");
    store.erase(itemOf("b"));
    // The key need not exist: getNextKey returns the first key greater than the given one, so the
    // erased b still leads to c.
    EXPECT_EQ(takeBytes(store.getNextKey(itemOf("b"))), "c");
    EXPECT_EQ(takeBytes(iterator->next()), "vb");  // the copy it held
    EXPECT_EQ(takeBytes(iterator->key()), "c");
    EXPECT_EQ(takeBytes(iterator->next()), "vc");
    EXPECT_EQ(takeBytes(iterator->key()), "d");

    // Past the last key: no key, no exception.
    store.erase(itemOf("d"));
    EXPECT_EQ(store.getNextKey(itemOf("d")).data, nullptr);
    EXPECT_EQ(store.getNextKey(itemOf("zz")).data, nullptr);
    // The iterator had reached d before it was erased and still delivers its value; after that it
    // is at the end.
    EXPECT_EQ(takeBytes(iterator->next()), "vd");
    EXPECT_FALSE(iterator->valid());
    expectFileRecords(path("d.db"), {{"a", "va"}, {"c", "vc"}});
}

// A delete that the library refuses leaves the record in the file: the
// caller hears of it.
TEST_F(DBStoreFileTest, RefusedEraseRaises)
{
    {
        // The writer must create the file first, since mode 0 refuses a missing one. It is closed
        // at the end of the block.
        DBStore writer;
        writer.open(path("r.db"), 1, 0600);
        writer.store(itemOf("kept"), itemOf("value"), true);
    }
    DBStore reader;
    // Mode 0 opens for reading, so the library refuses the erase with a permission error whoever
    // owns the file.
    reader.open(path("r.db"), 0, 0600);
    expectThrowText<IOException>([&] { reader.erase(itemOf("kept")); }, "erase: Permission denied", -1);
    EXPECT_TRUE(reader.exists(itemOf("kept")));
    reader.close();
    expectFileRecords(path("r.db"), {{"kept", "value"}});
}

TEST_F(DBStoreFileTest, ClosedStoreRefusesEveryOperation)
{
    DBStore store;
    store.open(path("c.db"), 1, 0600);
    store.store(itemOf("k"), itemOf("v"), true);
    store.close();
    // Closing twice and syncing a closed store are harmless, while the record operations in the
    // table below raise.
    store.close();  // nothing
    store.sync();   // nothing
    const std::string closed = "database is closed.  Probably due to shutdown signal.";
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"store", [&] { store.store(itemOf("k"), itemOf("w"), true); }},
        {"fetch", [&] { store.fetch(itemOf("k")); }},
        {"exists", [&] { store.exists(itemOf("k")); }},
        {"erase", [&] { store.erase(itemOf("k")); }},
        {"getFirstKey", [&] { store.getFirstKey(); }},
        {"getNextKey", [&] { store.getNextKey(itemOf("k")); }},
        {"getIterator", [&] { store.getIterator(); }},
    };
    for (const auto& [name, call] : operations) {
        SCOPED_TRACE(name);
        expectThrowText<IOException>(call, closed, -1);
    }
    EXPECT_EQ(DBStore::getDB(path("c.db")), nullptr);
    // The value is still v, so the refused store of w did not reach the file.
    expectFileRecords(path("c.db"), {{"k", "v"}});
    // Removing the file works on a closed store, which must therefore still know its name.
    EXPECT_EQ(store.remove(), 0);
    EXPECT_NE(access(path("c.db").c_str(), F_OK), 0);
}

// An iterator outlives the handle it was made over when its store is
// closed (or closed and opened again): it reports the closed store.
TEST_F(DBStoreFileTest, IteratorOfClosedStoreReportsClosed)
{
    const std::string closed = "database is closed.  Probably due to shutdown signal.";
    // The second round works on the file left by the first; storing with overwrite keeps the
    // existing keys from raising.
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened" : "closed");
        DBStore store;
        store.open(path("i.db"), 1, 0600);
        store.store(itemOf("a"), itemOf("1"), true);
        store.store(itemOf("b"), itemOf("2"), true);
        const std::shared_ptr<DBIterator> iterator = store.getIterator();
        store.close();
        if (reopen)
            store.open(path("i.db"), 1, 0600);
        // Opening the store again does not revive the iterator: it belongs to the handle that was
        // closed. key() still answers with the copy it holds, and the failed next() has not moved
        // it.
        expectThrowText<IOException>([&] { iterator->next(); }, closed, -1);
        EXPECT_EQ(takeBytes(iterator->key()), "a");
    }
}

TEST_F(DBStoreFileTest, ListFindsAndCloseAllEmptiesIt)
{
    DBStore first;
    DBStore second;
    first.open(path("one.db"), 1, 0600);
    second.open(path("two.db"), 1, 0600);
    EXPECT_EQ(DBStore::getDB(path("one.db")), &first);
    EXPECT_EQ(DBStore::getDB(path("two.db")), &second);
    EXPECT_EQ(DBStore::getDB(path("three.db")), nullptr);
    DBStore::flushAll();  // nothing to flush in a B-tree store
    // Closes the stores without destroying them; the two objects still belong to this test and can
    // be asked for their state.
    DBStore::closeAll();
    EXPECT_FALSE(first.isOpen());
    EXPECT_FALSE(second.isOpen());
    // Looks for these two stores instead of expecting an empty list, so other open stores would
    // not disturb the test.
    const auto listed = DBStoreInterface::openStores();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &first), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &second), 0);
    EXPECT_EQ(DBStore::getDB(path("one.db")), nullptr);
}

// Every change reaches the file at once: a process that ends without
// closing its store leaves all its records.
TEST_F(DBStoreFileTest, ChildEndingWithoutCloseLeavesEveryRecord)
{
    const std::string file = path("child.db");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // _exit runs no destructor: the store is never closed.
        int status = 0;
        DBStore store;
        // An exception must not leave the child's branch, or the copied process would go on
        // running the test program. It becomes exit status 1, which the parent checks.
        try {
            store.open(file, 1, 0600);
            for (int i = 0; i < 100; ++i) {
                // Holds k, three digits and the closing zero, five bytes in all. The leading zeros
                // make the byte order of the keys equal to their numeric order, so k000 comes
                // first and k099 last.
                char key[8];
                std::snprintf(key, sizeof key, "k%03d", i);
                store.store(itemOf(key), itemOf(std::string(40, static_cast<char>('a' + i % 26))), true);
            }
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must have ended normally with status 0; otherwise missing records could come from
    // a failed store call and not from the missing close.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const test::BdbDump dump = bdbDump(file);
    EXPECT_EQ(dump.exitCode, 0);
    ASSERT_EQ(dump.records.size(), 100u);
    EXPECT_EQ(dump.records.front().first, hexOf("k000"));
    EXPECT_EQ(dump.records.back().first, hexOf("k099"));
    // 99 % 26 is 21, so the last value is forty times the letter v.
    EXPECT_EQ(dump.records.back().second, hexOf(std::string(40, static_cast<char>('a' + 99 % 26))));
    EXPECT_EQ(bdbVerify(file), 0);
}

}  // namespace
}  // namespace vexo
