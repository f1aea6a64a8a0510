// The SQLite access layer: opening, running, reading, clearing, creating a
// file, and a connection whose statement outlives it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kq/sqlwrap.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"

namespace vexo {
namespace {

using test::ScratchDir;

constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

TEST(SqlWrap, AnUnopenablePathRaisesWithTheLibraryTextAndLeavesNoHandle)
{
    ScratchDir dir;
    const std::string path = dir.file("missing/sub/x.db");
    try {
        Sqlite::DB db(path, kReadWriteCreate);
        FAIL() << "opened " << path;
    } catch (const Sqlite::DBException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open database " + path + ": unable to open database file\n");
        EXPECT_STREQ(e.typeName(), "DBException");
        EXPECT_EQ(e.rc(), 0);
    }
    EXPECT_FALSE(test::fileExists(path));
}

TEST(SqlWrap, ExecRunsEveryStatementAndPrepareOnlyTheFirst)
{
    ScratchDir dir;
    Sqlite::DB db(dir.file("a.db"), kReadWriteCreate);
    db.exec("create table t (v text); insert into t values ('one'); insert into t values ('two');");
    EXPECT_EQ(db.prepare("select count(*) from t;")->queryInt(), 2);
    db.prepare("insert into t values ('three'); insert into t values ('four');")->execute();
    EXPECT_EQ(db.prepare("select count(*) from t;")->queryInt(), 3);
    try {
        db.exec("insert into nowhere values (1);");
        FAIL();
    } catch (const Sqlite::DBException& e) {
        EXPECT_STREQ(e.what(), "Failed to execute statement: insert into nowhere values (1); : no such table: nowhere\n");
    }
    try {
        db.prepare("select * from nowhere");
        FAIL();
    } catch (const Sqlite::DBException& e) {
        EXPECT_STREQ(e.what(), "Failed to prepare statement: select * from nowhere : no such table: nowhere\n");
    }
}

TEST(SqlWrap, ExecuteOnARowRaisesAndLeavesTheStatementReadyAtOnce)
{
    ScratchDir dir;
    Sqlite::DB db(dir.file("a.db"), kReadWriteCreate);
    db.exec("create table t (v text);");
    auto select = db.prepare("select ? ;");
    select->bind(1, std::string("x"));
    EXPECT_THROW(select->execute(), Sqlite::DBException);
    // Cleared: the binding is gone, and the statement runs again at once.
    EXPECT_TRUE(select->step());
    EXPECT_EQ(select->getString(0), "");
    select->clear();
    auto insert = db.prepare("insert into t values (?);");
    insert->bind(1, std::string("a"));
    insert->execute();
    insert->bind(1, std::string("b"));
    insert->execute();
    auto all = db.prepare("select group_concat(v, ',') from t;");
    ASSERT_TRUE(all->step());
    EXPECT_EQ(all->getString(0), "a,b");
}

TEST(SqlWrap, SingleValuesWithoutRowRaiseAndWithSeveralTakeTheFirst)
{
    ScratchDir dir;
    Sqlite::DB db(dir.file("a.db"), kReadWriteCreate);
    db.exec("create table t (v integer); insert into t values (7); insert into t values (9);");
    auto none = db.prepare("select v from t where v > ?;");
    none->bind(1, 100);
    try {
        none->queryInt();
        FAIL();
    } catch (const Sqlite::DBException& e) {
        EXPECT_STREQ(e.what(), "No result\n");
    }
    auto several = db.prepare("select v from t order by v;");
    EXPECT_EQ(several->queryInt(), 7);
    EXPECT_EQ(several->queryInt64(), 7);  // cleared: the first row again
    auto big = db.prepare("select ?;");
    big->bind(1, int64_t{1} << 40);
    EXPECT_EQ(big->queryInt64(), int64_t{1} << 40);
}

TEST(SqlWrap, GetStringKeepsZeroBytesAndGivesEmptyForNull)
{
    ScratchDir dir;
    Sqlite::DB db(dir.file("a.db"), kReadWriteCreate);
    auto row = db.prepare("select NULL, X'610062', 'text', '' ;");
    ASSERT_TRUE(row->step());
    EXPECT_EQ(row->columnCount(), 4);
    EXPECT_EQ(row->getString(0), "");
    EXPECT_EQ(row->getString(1), std::string("a\0b", 3));
    EXPECT_EQ(row->getString(2), "text");
    EXPECT_EQ(row->getString(3), "");
    auto bound = db.prepare("select ? as v;");
    bound->bind(1, std::string("x\0y", 3));
    ASSERT_TRUE(bound->step());
    EXPECT_EQ(bound->columnName(0), "v");
    EXPECT_EQ(bound->getString(0), std::string("x\0y", 3));
    EXPECT_FALSE(bound->step());
}

TEST(SqlWrap, CreateDatabaseStartsAfreshWithTheModeUnderAnyUmask)
{
    ScratchDir dir;
    const std::string path = dir.file("c.db");
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        const mode_t old = ::umask(mask);
        Sqlite::createDatabase(path, "create table old (v); insert into old values (1);", 0600);
        Sqlite::createDatabase(path, "create table fresh (v);", 0600);
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << mask;
        EXPECT_EQ(test::cliQuery(path, ".tables\n"), "fresh\n");
    }
}

TEST(SqlWrap, AStatementOutlivingItsConnectionLogsAndLosesNoDescriptor)
{
    ScratchDir dir;
    const int before = test::openDescriptors();
    test::RecordCapture capture("sql.wrap");
    boost::shared_ptr<Sqlite::Statement> survivor;
    {
        Sqlite::DB db(dir.file("a.db"), kReadWriteCreate);
        db.exec("create table t (v);");
        survivor = db.prepare("select v from t;");
        ASSERT_GT(test::openDescriptors(), before);
    }
    const auto warnings = test::RecordCapture::matching("failed to close DB");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("WARN", 0), 0u) << warnings[0];
    survivor.reset();
    EXPECT_EQ(test::openDescriptors(), before);
}

}  // namespace
}  // namespace vexo
