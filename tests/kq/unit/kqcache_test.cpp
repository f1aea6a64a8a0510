// The store file: schema, open modes, stamp, closing work and its failure,
// read back by the sqlite3 tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kq/kqcache.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"

namespace vexo {
namespace {

using sam::KQCache;
using test::cliQuery;
using test::ScratchDir;

const char* const kFlagError =
    "KQCache flag incorrect: cannot set readonly flag when readwrite, truncate or convert flag is set.";

// Sorting is by text, so idx10 and idx11 come between idx1 and idx2 in the expected strings.
std::string indexNames(const std::string& path)
{
    return cliQuery(path, "select name from sqlite_master where type='index' order by name;");
}

TEST(KQCacheFile, ANewStoreHasTheSchemaOneVersionRowAndMode0600)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // The umask is fixed so the mode checked below doesn't depend on the caller's environment.
    // Under 022 a file created with 0666 would end up as 0644, so 0600 has to come from the store
    // itself. The old mask is put back right after the open because it belongs to the whole
    // process.
    const mode_t old = ::umask(022);
    auto store = KQCache::Open(path, KQCache::READWRITE);
    ::umask(old);
    EXPECT_TRUE(store->isCreated());
    // The tables are made in the writer's one transaction: there at close.
    EXPECT_EQ(cliQuery(path, "select count(*) from sqlite_master;"), "0\n");
    // The version is already readable here through the store's own connection, although the
    // sqlite3 tool still sees an empty file.
    EXPECT_EQ(store->getSchemaVersion(), "1.0.3");
    // The queries below read the file from outside, so they depend on this commit; without it they
    // would fail for the wrong reason.
    ASSERT_TRUE(store->close());
    // The create script's objects, as ".schema" prints them (close adds the
    // other indexes).
    EXPECT_EQ(cliQuery(path, "select sql || ';' from sqlite_master where type = 'table' or name in "
                             "('idx0', 'idx10', 'idx11') order by rowid;"),
              test::fixtureText("schema.golden"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so a stray
    // special bit would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(cliQuery(path, "select value from vorantis_sam_db_data where key='schema_version';"), "1.0.3\n");
    EXPECT_EQ(store->getVersionIndex(), 5);
}

// The flag check has to come before any file access: a truncating open that noticed the conflict
// late would already have destroyed the file.
TEST(KQCacheFile, ReadOnlyWithAnotherFlagRaisesBeforeTheFileIsTouched)
{
    ScratchDir dir;
    const std::string present = dir.file("present");
    test::writeFile(present, "not a database");
    // The three values share bit 0 and each adds one other bit (2, 4 or 8), so each forbidden
    // combination is tried by itself.
    for (int flags : {3, 5, 9}) {
        for (const std::string& path : {present, dir.file("absent")}) {
            try {
                KQCache::Open(path, flags);
                // FAIL returns from the test and is not an exception the handler below would
                // catch, so an open that succeeds is reported.
                FAIL() << flags;
            } catch (const Sqlite::DBException& e) {
                EXPECT_STREQ(e.what(), kFlagError);
                EXPECT_STREQ(e.typeName(), "Sqlite::DBException");
                // Zero is SQLITE_OK: the error comes from the flag check and not from a failed
                // SQLite call.
                EXPECT_EQ(e.rc(), 0);
            }
        }
        // The bytes are compared after both paths have been tried, and the absent path must still
        // be absent.
        EXPECT_EQ(test::readFile(present), "not a database");
        EXPECT_FALSE(test::fileExists(dir.file("absent")));
    }
}

TEST(KQCacheFile, ReadOnlyOnAMissingFileFailsAndCreatesNothing)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    try {
        KQCache::Open(path, KQCache::READONLY);
        FAIL();
    } catch (const Sqlite::DBException& e) {
        // The whole message is compared, including the newline at its end.
        EXPECT_EQ(std::string(e.what()), "Failed to open database " + path + ": unable to open database file\n");
    }
    EXPECT_FALSE(test::fileExists(path));
}

TEST(KQCacheFile, TruncateReplacesAnExistingStore)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, "insert into role values (1,'r',NULL,1,NULL,NULL,'cn=r',NULL,1);");
    // This shows the seeded row is really there, so the zero at the end can only come from the
    // truncating open.
    EXPECT_EQ(cliQuery(path, "select count(*) from role;"), "1\n");
    auto store = KQCache::Open(path, KQCache::READWRITE | KQCache::TRUNCATE);
    // A truncated store counts as created even though a file was already at the path.
    EXPECT_TRUE(store->isCreated());
    EXPECT_TRUE(store->close());
    EXPECT_EQ(cliQuery(path, "select count(*) from role;"), "0\n");
}

TEST(KQCacheFile, NothingIsVisibleBeforeCloseAndCloseAddsIndexesAndStatistics)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    auto store = KQCache::Open(path, KQCache::READWRITE);
    // The rows are picked for the statistics written at close. The 'g' rows name two different
    // principals, ending in 1001 and 1002, the second one twice, so adgroup is 2 and not 3. The
    // single '%' row gives lgroup 1.
    store->exec(
        "insert into role values (1,'r',NULL,1,NULL,NULL,'cn=r',NULL,1);"
        "insert into assignment values (1,1,'g','S-1-5-21-1-2-3-1001',NULL,NULL,NULL);"
        "insert into assignment values (2,1,'g','S-1-5-21-1-2-3-1002',NULL,NULL,NULL);"
        "insert into assignment values (3,1,'g','S-1-5-21-1-2-3-1002',NULL,NULL,NULL);"
        "insert into assignment values (4,1,'%','wheel',NULL,NULL,NULL);");
    // The tool opens its own connection, so it sees committed work and nothing of the store's open
    // transaction.
    EXPECT_EQ(cliQuery(path, "select count(*) from sqlite_master;"), "0\n") << "not even the tables";
    EXPECT_TRUE(store->close());
    EXPECT_TRUE(store->close());  // a second close does nothing
    EXPECT_EQ(indexNames(path), "idx0\nidx1\nidx10\nidx11\nidx2\nidx3\nidx4\nidx5\nidx6\nidx7\nidx8\nidx9\n");
    EXPECT_EQ(cliQuery(path, "select key, value from vorantis_sam_stat1 order by key;"), "adgroup|2\nlgroup|1\n");
    EXPECT_EQ(cliQuery(path, "select count(*) from vorantis_sam_db_data where key='db_time';"), "1\n");
}

TEST(KQCacheFile, CloseOfAnExistingFileReplacesTheCountsAndKeepsTheStamps)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // Two keys that close does not compute are planted beside the counts, to show that it replaces
    // its own rows and does not empty the table.
    test::writeStore(path,
                     "insert into vorantis_sam_stat1(key, value) values ('passwdstamp', 11);"
                     "insert into vorantis_sam_stat1(key, value) values ('groupstamp', 12);");
    auto store = KQCache::Open(path, KQCache::READWRITE);
    EXPECT_FALSE(store->isCreated());
    store->exec("insert into assignment values (1,1,'g','S-1',NULL,NULL,NULL);");
    EXPECT_TRUE(store->close());
    // There is one adgroup row holding the new count, not a second row next to an older one, and
    // the planted 11 and 12 are unchanged.
    EXPECT_EQ(cliQuery(path, "select key, value from vorantis_sam_stat1 order by key;"),
              "adgroup|1\ngroupstamp|12\nlgroup|0\npasswdstamp|11\n");
    EXPECT_EQ(indexNames(path), "idx0\nidx1\nidx10\nidx11\nidx2\nidx3\nidx4\nidx5\nidx6\nidx7\nidx8\nidx9\n");
}

TEST(KQCacheFile, EveryWritingOpenLeavesOneNewStampAndAConvertingOneNone)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, "");
    EXPECT_EQ(cliQuery(path, "select count(*) from vorantis_sam_db_data where key='db_time';"), "1\n");
    // Backdating the stamp lets a new one be recognised by its value, without waiting for the
    // clock to move on.
    cliQuery(path, "update vorantis_sam_db_data set value='1000' where key='db_time';");
    // The returned pointer is a temporary, so the store is gone by the end of this statement and
    // the next query reads a released file.
    KQCache::Open(path, KQCache::READWRITE)->close();
    EXPECT_EQ(cliQuery(path, "select count(*), value > 1000 from vorantis_sam_db_data where key='db_time';"),
              "1|1\n");
    // Two stamps are planted, a state a normal writing open would reduce to one. If the converting
    // open stamped the file, the values 5 and 6 would be replaced or joined by a third.
    cliQuery(path, "delete from vorantis_sam_db_data where key='db_time';"
                   "insert into vorantis_sam_db_data values ('db_time','5');"
                   "insert into vorantis_sam_db_data values ('db_time','6');");
    EXPECT_TRUE(KQCache::Open(path, KQCache::CONVERT)->close());
    EXPECT_EQ(cliQuery(path, "select value from vorantis_sam_db_data where key='db_time' order by value;"), "5\n6\n");
}

TEST(KQCacheFile, AFailingIndexScriptCommitsNothingAndCloseSaysSo)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::RecordCapture capture("sam.kq.cache");
    auto store = KQCache::Open(path, KQCache::READWRITE);
    // The index takes a name that the closing script also wants, so the script fails after valid
    // rows and tables are already in the transaction.
    store->exec("insert into role values (1,'r',NULL,1,NULL,NULL,'cn=r',NULL,1);"
                "create index idx1 on role(name);");
    EXPECT_FALSE(store->close());
    const auto records = test::RecordCapture::matching("Exception closing cache: ");
    // This has to stop the test on a mismatch, because the next line reads the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("index idx1 already exists"), std::string::npos) << records[0];
    // Destroying the store after the failed close must not commit the leftover work either, so the
    // file is read after that.
    store.reset();
    EXPECT_EQ(cliQuery(path, "select count(*) from sqlite_master;"), "0\n") << "not even the tables";
}

TEST(KQCacheFile, AMissingFileIsCreatedWithADebugRecord)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::RecordCapture capture("sam.kq.cache");
    KQCache::Open(path, KQCache::READWRITE)->close();
    EXPECT_EQ(test::RecordCapture::count("kq cache file " + path + " not exist. create."), 1u);
    KQCache::Open(path, KQCache::READWRITE)->close();
    // The shorter text would match a record for any path, so a count still at one shows that
    // opening the existing file logged no creation.
    EXPECT_EQ(test::RecordCapture::count("not exist. create."), 1u);
}

}  // namespace
}  // namespace vexo
