// Conversion of store files of the older layouts, written by the sqlite3 tool
// from the SQL fixtures, read back by it.
#include <gtest/gtest.h>

#include "kq/kqcache.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"

namespace vexo {
namespace {

using sam::KQCache;
using test::cliQuery;
using test::ScratchDir;

// The names of a table's columns in order, one a line.
std::string columnsOf(const std::string& path, const std::string& table)
{
    return cliQuery(path, "select name from pragma_table_info('" + table + "');");
}

// Gives the last count lines of text, the final newline included, or the whole text when it has
// fewer.
std::string lastLines(const std::string& text, int count)
{
    std::size_t at = text.size();
    // The closing newline ends the last line and must not count as a break. For the three lines a,
    // b, c (six characters) and count 2, at goes 5, 3, 1, and what follows index 1 is the lines b
    // and c.
    if (at > 0 && text[at - 1] == '\n')
        --at;
    for (int i = 0; i < count && at != std::string::npos; ++i)
        at = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// ASSERT_EQ needs a function returning void and leaves only this one, so the calling test goes on
// after a failed import.
void fileFromFixture(const std::string& path, const std::string& fixture)
{
    const test::CliResult made = test::sqliteCli(path, test::fixtureText(fixture));
    ASSERT_EQ(made.status, 0) << made.output;
}

struct VersionCase {
    const char* fixture;
    // What getVersionIndex must answer for the fixture before it is converted.
    int index;
};

TEST(KQCacheConvert, EveryOlderLayoutBecomesTheCurrentOne)
{
    const VersionCase cases[] = {
        {"v0.0.0.sql", 0}, {"v0.9.0.sql", 1}, {"v1.0.0.sql", 2}, {"v1.0.1.sql", 3}, {"v1.0.2.sql", 4},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchDir dir;
        const std::string path = dir.file("kq.cache");
        fileFromFixture(path, c.fixture);
        // The temporary store is dropped at the end of the statement, so the test holds no
        // connection of its own while the file is converted.
        EXPECT_EQ(KQCache::Open(path, KQCache::READONLY)->getVersionIndex(), c.index);
        ASSERT_TRUE(KQCache::ConvertKQCache(path));
        EXPECT_EQ(cliQuery(path, "select value from vorantis_sam_db_data where key='schema_version';"), "1.0.3\n");
        // Only the tail of the column list is compared, but its order counts: inserts written
        // without column names depend on it.
        EXPECT_EQ(lastLines(columnsOf(path, "command"), 3), "serole\nsetype\ndigest\n");
        EXPECT_EQ(lastLines(columnsOf(path, "role"), 3), "dn\nallowlocaluser\nvisible\n");
        EXPECT_EQ(lastLines(columnsOf(path, "assignment"), 1), "computer_role\n");
        EXPECT_EQ(columnsOf(path, "user_info"), "user\nuid\ngid\n");
        // Layouts with index 0 to 2 must come out with every role visible.
        if (c.index < 3) {
            EXPECT_EQ(cliQuery(path, "select count(*) from role where visible <> 1;"), "0\n");
        }
        // The conversion never stamps the file (only the 1.0.0 fixture has a stamp).
        EXPECT_EQ(cliQuery(path, "select group_concat(value) from vorantis_sam_db_data where key='db_time';"),
                  c.index == 2 ? "1600000000\n" : "\n");
        auto store = KQCache::Open(path, KQCache::READONLY);
        EXPECT_EQ(store->getSchemaVersion(), "1.0.3");
    }
}

TEST(KQCacheConvert, TheOldestLayoutGetsItsCountsAndKeepsItsRows)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    fileFromFixture(path, "v0.0.0.sql");
    ASSERT_TRUE(KQCache::ConvertKQCache(path));
    // The reader takes its group thresholds from this table; without the counts it would never
    // plan a value list.
    EXPECT_EQ(cliQuery(path, "select key, value from vorantis_sam_stat1 order by key;"), "adgroup|1\nlgroup|1\n");
    // NULL would print as an empty field, so the query prints the test for it, 1 when the column
    // is NULL.
    EXPECT_EQ(cliQuery(path, "select id, name, visible, allowlocaluser is null from role order by id;"),
              "1|admins|1|1\n2|users|1|1\n");
    EXPECT_EQ(cliQuery(path, "select name, serole is null, digest is null from command;"), "ls|1|1\n");
}

TEST(KQCacheConvert, AnUnknownVersionIsRefusedAndLeftAlone)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    fileFromFixture(path, "v1.0.2.sql");
    // Only the version text changes, in a file of a layout that otherwise converts, so the refusal
    // comes from the version.
    cliQuery(path, "update vorantis_sam_db_data set value='2.0.0' where key='schema_version';");
    // Read after the edit, so the comparison below covers just what the conversion does to the
    // bytes.
    const std::string before = test::readFile(path);
    test::RecordCapture capture("sam.kq.cache");
    EXPECT_FALSE(KQCache::ConvertKQCache(path));
    EXPECT_EQ(test::RecordCapture::count("Error: Unknown version of kq cache file " + path), 1u);
    EXPECT_EQ(test::readFile(path), before);
}

TEST(KQCacheConvert, ACurrentFileIsReportedCurrentAndLeftUnchanged)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, "insert into assignment values (1,1,'g','S-1',NULL,NULL,NULL);");
    const std::string before = test::readFile(path);
    test::RecordCapture capture("sam.kq.cache");
    // True means the file has the current layout, not that anything was converted.
    EXPECT_TRUE(KQCache::ConvertKQCache(path));
    EXPECT_EQ(test::RecordCapture::count("kq cache is the current version. No need to convert."), 1u);
    EXPECT_EQ(test::readFile(path), before);
}

TEST(KQCacheConvert, AMissingPathBecomesACurrentEmptyStore)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    EXPECT_TRUE(KQCache::ConvertKQCache(path));
    EXPECT_EQ(cliQuery(path, "select value from vorantis_sam_db_data where key='schema_version';"), "1.0.3\n");
    EXPECT_EQ(cliQuery(path, "select count(*) from role;"), "0\n");
}

TEST(KQCacheConvert, AFailedStepCommitsNothingAndRemovesTheFile)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    fileFromFixture(path, "v1.0.1.sql");
    // The conversion adds this column itself, and sqlite refuses a second one of the same name, so
    // a step fails part-way.
    cliQuery(path, "ALTER TABLE command ADD COLUMN serole text;");
    test::RecordCapture capture("sam.kq.cache");
    EXPECT_FALSE(KQCache::ConvertKQCache(path));
    EXPECT_EQ(test::RecordCapture::count("fail to convert kq.cache"), 1u);
    // A false result does not tell whether the file survived: here it is gone, while an unknown
    // version leaves it byte for byte.
    EXPECT_FALSE(test::fileExists(path));
}

TEST(KQCacheConvert, AnUnopenableFileIsReported)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // The file exists but does not begin with the SQLite header, so it is no database.
    test::writeFile(path, std::string(4096, 'x'));
    test::RecordCapture capture("sam.kq.cache");
    EXPECT_FALSE(KQCache::ConvertKQCache(path));
    EXPECT_EQ(test::RecordCapture::count("Fail to open kq cache file " + path), 1u);
}

}  // namespace
}  // namespace vexo
