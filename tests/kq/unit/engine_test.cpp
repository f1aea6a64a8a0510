// The query engine: statement table, summary and thresholds, the planner's
// choices, group matching, time boxes and the SQL functions.
#include <gtest/gtest.h>

#include <chrono>

#include <sqlite3.h>
#include <unistd.h>

#include "kq/kqcache.h"
#include "kq/kqdatareader.h"
#include "kq/timebox.h"
#include "tests/kq/doubles/local_groups_double.h"
#include "tests/kq/kq_store_rows.h"
#include "tests/kq/kq_test_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo {
namespace {

using sam::KQCache;
using sam::KQDataReader;
using test::assignmentRow;
using test::roleRow;
using test::ScratchDir;

// The answer of one SQL expression on the reader's own connection.
std::string sqlAnswer(const boost::shared_ptr<Sqlite::DB>& db, const std::string& sql)
{
    auto query = db->prepare(sql);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. Only the first
    // row is read; its columns are joined with a bar.
    EXPECT_TRUE(query->step()) << sql;
    std::string out;
    for (int i = 0; i < query->columnCount(); ++i)
        out += (i ? "|" : "") + query->getString(i);
    return out;
}

TEST(KQEngine, EveryStatementCompilesAndRowTenNamesItsTableA)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, roleRow(9, 7) + assignmentRow(5, 9, "u", test::kAlice));
    KQDataReader reader(false, path, KQCache::READONLY, false);
    // Preparing a statement checks its text against the tables of the store, so a misspelt column
    // or function in any row shows up here, even if no other test runs that row.
    for (int row = 0; row < KQDataReader::kStatementCount; ++row)
        EXPECT_NO_THROW(reader.statement(row)) << "row " << row;
    auto query = reader.statement(10);
    // Parameters count from 1, result columns from 0. The first parameter is the principal's type,
    // the second the principal.
    query->bind(1, std::string("u"));
    query->bind(2, std::string(test::kAlice));
    ASSERT_TRUE(query->step());
    EXPECT_EQ(query->columnName(0), "tname");
    EXPECT_EQ(query->getString(0), "a");
    ADObjectListImpl list;
    // The row holds two columns called id, 5 from the assignment and 9 from the role. The object
    // has one attribute per name, and the later column wins.
    KQDataReader::appendRowObject(*query, list);
    ASSERT_EQ(list.size(), 1u);
    ADObject row = list.front();
    EXPECT_EQ(getStringAttr(row, "id", ""), "9");  // the role's, named after the assignment's
    EXPECT_EQ(getStringAttr(row, "principal", ""), test::kAlice);
    EXPECT_TRUE(row.attributeExists("computer_role", false));
    EXPECT_FALSE(row.attributeExists("computer_role", true));  // NULL: present without values
}

// Each expected value equals the count divided by its number of binary digits, rounded down: 100
// has 7 digits and 100 / 7 gives 14, 5000 has 13 and gives 384. Zero and negative counts give 0,
// which switches value lists off.
TEST(KQEngine, ThresholdsFollowTheCountOfGroupPrincipals)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {3, 1}, {8, 2}, {100, 14}, {1000, 100}, {5000, 384}, {-5, 0}};
    for (const auto& [count, threshold] : cases)
        EXPECT_EQ(sam::groupThreshold(count), threshold) << count;
}

TEST(KQEngine, TheSummaryOfAStoreWithoutAssignments)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // The role has rights and an rsh entry, but nobody is assigned to it. The summary covers
    // assigned roles only, so the rights come out as 0 and no rsh role is reported.
    test::writeStore(path, roleRow(1, 15, 1, "NULL", "'rsh'"));
    KQDataReader reader(true, path, KQCache::READONLY, false);
    EXPECT_TRUE(reader.uniformRights());
    EXPECT_EQ(reader.uniformSysRights(), 0);
    EXPECT_FALSE(reader.uniformVisible());
    EXPECT_TRUE(reader.noTimeLimits());
    EXPECT_FALSE(reader.hasRshRoles());
    EXPECT_EQ(reader.adGroupThreshold(), 0);
}

TEST(KQEngine, TheSummaryOfAMixedStore)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // Each part of the mix turns one answer: rights 15 against 7 end uniformity, role 2 brings
    // rsh, and the 100 on the second assignment is a time limit. The 100 group principals give
    // threshold 14, and with no local group principal the local one stays 0.
    test::writeStore(path, roleRow(1, 15) + roleRow(2, 7, 1, "NULL", "'rsh'") + assignmentRow(1, 1, "u", "x") +
                               assignmentRow(2, 2, "u", "y", "NULL", "100") + test::statRow("groupstamp", 77) +
                               test::manyGroupAssignments(10, 1, 100));
    KQDataReader reader(false, path, KQCache::READONLY, false);
    EXPECT_FALSE(reader.uniformRights());
    EXPECT_TRUE(reader.hasRshRoles());
    EXPECT_FALSE(reader.noTimeLimits());
    EXPECT_EQ(reader.adGroupThreshold(), 14);
    EXPECT_EQ(reader.localGroupThreshold(), 0);
    EXPECT_EQ(reader.groupStamp(), 77);
}

TEST(KQEngine, AnEmptyConnectionIsRefused)
{
    // Caught by hand rather than with EXPECT_THROW, because the text of the exception is checked
    // too.
    try {
        KQDataReader reader(false, boost::shared_ptr<Sqlite::DB>(), false);
        FAIL();
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), "Could not initialize kqcache reader");
    }
}

// A question that would run for ever (a recursive query in place of a
// hostile file's endless rows) is interrupted once the reader's budget is
// spent, well inside the time limit, and a new budget serves the next one.
TEST(KQEngine, ARunawayQuestionIsInterruptedByTheBudget)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, "");
    boost::shared_ptr<Sqlite::DB> db = KQCache::Open(path, KQCache::READONLY);
    // The reader is built on the test's own connection, so its budget also governs statements the
    // test prepares on db directly.
    KQDataReader reader(false, db, false);
    const char* endless = "with recursive c(x) as (select 1 union all select x + 1 from c) "
                          "select count(*) from c;";
    // Without a working budget the query would never end: the alarm ends
    // the test instead.
    ::alarm(300);
    // The second round shows that resetBudget really renews the budget: the first round has used
    // it up, and the connection has to be usable again after an interrupt.
    for (int question = 0; question < 2; ++question) {
        reader.resetBudget();
        const auto started = std::chrono::steady_clock::now();
        auto query = db->prepare(endless);
        try {
            query->step();
            FAIL() << "the endless query ended";
        } catch (const Sqlite::DBException& e) {
            // The legacy interface reports a plain error; the reset tells why.
            EXPECT_STREQ(e.what(), "Failed to step: SQL logic error\n");
        }
        EXPECT_EQ(sqlite3_reset(query->handle()), SQLITE_INTERRUPT);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }
    ::alarm(0);
    // The last round spent its budget as well, so even this short query needs a new one.
    reader.resetBudget();
    EXPECT_EQ(db->prepare("select count(*) from role;")->queryInt(), 0) << "a real question still runs";
}

// Every statement that binds a principal looks it up through the index on
// the principal, never the one on its type (which matches nearly every
// row), on a store whose rows are mostly of one type.
TEST(KQEngine, StatementsBindingAPrincipalUseThePrincipalsIndex)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // The recursive part makes rows 1 to 2000, all of type g and each with its own principal. A
    // look-up by type would visit all 2000, a look-up by principal just one.
    test::writeStore(path, "insert into role values (1,'r',NULL,1,NULL,NULL,'cn=r',NULL,1);"
                           "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                           "insert into assignment select i, 1, 'g', 'S-1-5-21-9-' || i, NULL, NULL, NULL "
                           "from n;");
    boost::shared_ptr<Sqlite::DB> db = KQCache::Open(path, KQCache::READONLY);
    // Preparing a text that calls an unknown function fails, so the reader has to be made before
    // the statements are explained and stay alive until the loop ends.
    KQDataReader reader(false, db, false);  // the SQL functions the texts call
    int checked = 0;
    for (int row = 0; row < KQDataReader::kStatementCount; ++row) {
        const std::string text = KQDataReader::kStatementTexts[row];
        if (text.find("assignment.principal_type=?") == std::string::npos)
            continue;
        SCOPED_TRACE(text);
        std::string plan;
        // The statement is only explained, never run, so its parameters can stay unbound. Column 3
        // of each plan row is the readable detail.
        auto explain = db->prepare("explain query plan " + text);
        while (explain->step())
            plan += explain->getString(3) + "\n";
        // Both halves are needed: a plan of several steps could use the right index in one step
        // and the wrong one in another.
        EXPECT_NE(plan.find("assignment USING INDEX idx7"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("idx6"), std::string::npos) << plan;
        ++checked;
    }
    // Guards the filter above: if the texts were worded differently, the loop would skip them all
    // and pass without checking anything. A new statement that binds a principal type changes this
    // number.
    EXPECT_EQ(checked, 10);
}

// Gives count group SIDs in the order of text, as the binary search of isMember needs them. With
// count 13, the SIDs ending in 10 to 13 come before the one ending in 2.
std::vector<std::string> sids(int count)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back("S-1-5-21-9-" + std::to_string(i));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(KQEngine, BelowTheThresholdGroupsGoAsAValueListAboveThroughIsMember)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // 100 group principals: threshold 14. Group 3 carries the rights.
    test::writeStore(path, roleRow(1, 0x13) + roleRow(2, 0x0b) + test::manyGroupAssignments(10, 1, 100) +
                               assignmentRow(500, 2, "g", "S-1-5-21-9-3"));
    KQDataReader reader(false, path, KQCache::READONLY, false);
    // Everything below hangs on this number, so the test stops here if it differs.
    ASSERT_EQ(reader.adGroupThreshold(), 14);
    struct Case {
        // The number of groups the user is in, then the statement the planner must choose and how
        // many values it must bind to it.
        int count;
        int row;
        std::size_t values;
        const char* trace;
    };
    for (const Case& c : {Case{13, 0, 13, "Use optimized sql for AD group: 13 < 14"},
                          Case{14, 1, 0, "Use optimized sql for AD group: 14 < 14"}}) {
        SCOPED_TRACE(c.count);
        // The planner tells its choice at trace level only, so the capture has to be opened at
        // that level to see it.
        test::RecordCapture capture("kq.datareader", Logger::TRACE);
        reader.setUser(test::personWithGroups(sids(c.count)), test::kAlice);
        KQDataReader::Plan plan;
        // The three numbers are the statements to choose from: 3 looks up the member table by key,
        // 0 takes a list of values, 1 calls ismember for each row. With 13 groups statement 0
        // carries 13 values; with 14 the comparison 14 < 14 fails and statement 1 carries none.
        reader.scheduleSqlForADGroup(plan, 3, 0, 1);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0]->query, c.row);
        EXPECT_EQ(plan[0]->values.size(), c.values);
        EXPECT_EQ(test::RecordCapture::count(c.trace), 1u);
        int rights = 0;
        bool visible = false;
        // The rights must not depend on the plan, so both cases expect the same answer. The merge
        // is no plain bitwise or, which would give 0x1b.
        EXPECT_TRUE(reader.getSysRights(rights, visible, false));
        EXPECT_EQ(rights, 0x0b);  // 0x13 merged with 0x0b: both runs reach both roles
        EXPECT_TRUE(visible);
    }
}

TEST(KQEngine, WithoutStatisticsOrAGroupListNoValueListIsPlanned)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, roleRow(1, 7) + test::manyGroupAssignments(10, 1, 100));
    // Without the table there is no count of group principals, and the threshold falls to 0. No
    // number of groups is below 0, so even two groups go through ismember, statement 1, although
    // the store has 100 group principals.
    test::cliQuery(path, "drop table vorantis_sam_stat1;");
    KQDataReader reader(false, path, KQCache::READONLY, false);
    EXPECT_EQ(reader.adGroupThreshold(), 0);
    reader.setUser(test::personWithGroups(sids(2)), test::kAlice);
    KQDataReader::Plan plan;
    reader.scheduleSqlForADGroup(plan, 3, 0, 1);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]->query, 1);
    // Another category, or no group list: the member table with the key.
    for (ADObject user : {test::personWithGroups({}), test::personWithGroups(sids(2))}) {
        // The first user has no group list and stays a person; the second has one but becomes a
        // computer. Either is enough to keep the list from being used.
        if (user.attributeExists("_groupSidList", true))
            user["_objectCategory"] = std::string("Computer");
        reader.setUser(user, test::kAlice);
        KQDataReader::Plan memberPlan;
        reader.scheduleSqlForADGroup(memberPlan, 3, 0, 1);
        ASSERT_EQ(memberPlan.size(), 1u);
        EXPECT_EQ(memberPlan[0]->query, 3);
        EXPECT_EQ(memberPlan[0]->principalType, "g");
        // The only value is the user's key, which the member table is searched by.
        EXPECT_EQ(memberPlan[0]->values, std::vector<std::string>{test::kAlice});
    }
}

TEST(KQEngine, IsMemberSearchesBinarilyOrLinearlyInReadOnlyMode)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, test::memberRow(test::kAlice, "S-1-5-21-9-77"));
    KQDataReader sorted(false, path, KQCache::READONLY, false);
    // In this mode the caller has to hand over the list already sorted, because isMember halves it
    // at each step.
    sorted.setUser(test::personWithGroups({"S-1-5-21-9-1", "S-1-5-21-9-2", "S-1-5-21-9-3"}), test::kAlice);
    // The flag tells whether the user just set has a group list, so it is refreshed after each
    // setUser before isMember is asked.
    sorted.updateGroupSidFlag();
    ASSERT_TRUE(sorted.hasGroupSidList());
    for (const char* sid : {"S-1-5-21-9-1", "S-1-5-21-9-2", "S-1-5-21-9-3"})
        EXPECT_TRUE(sorted.isMember(sid)) << sid;
    // The two misses lie at the ends: this text is a prefix of the SIDs and sorts before the
    // first, the next one sorts after the last.
    EXPECT_FALSE(sorted.isMember("S-1-5-21-9-"));
    EXPECT_FALSE(sorted.isMember("S-1-5-21-9-4"));

    KQDataReader readOnly(false, path, KQCache::READONLY, true);
    // The order 3, 1, 2 would defeat a binary search: it would compare 3 with the middle entry 1,
    // go right and miss it. Finding all three shows that the list is walked from end to end.
    readOnly.setUser(test::personWithGroups({"S-1-5-21-9-3", "S-1-5-21-9-1", "S-1-5-21-9-2"}), test::kAlice);
    readOnly.updateGroupSidFlag();
    for (const char* sid : {"S-1-5-21-9-1", "S-1-5-21-9-2", "S-1-5-21-9-3"})
        EXPECT_TRUE(readOnly.isMember(sid)) << sid;
    EXPECT_FALSE(readOnly.isMember("S-1-5-21-9-4"));

    // Without a group list the member table answers.
    readOnly.setUser(test::personWithGroups({}), test::kAlice);
    readOnly.updateGroupSidFlag();
    // Group 77 stands only in the member table and group 1 only in the list of the user before, so
    // the two answers show that the old list is no longer consulted.
    EXPECT_TRUE(readOnly.isMember("S-1-5-21-9-77"));
    EXPECT_FALSE(readOnly.isMember("S-1-5-21-9-1"));
}

TEST(KQEngine, TimeBoxesAreReadInLocalTime)
{
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        // The time zone belongs to the whole process, so it is set in a child and does not reach
        // the other tests.
        test::runInChild([zone] {
            test::useTimeZone(zone);
            // 21 bytes are 168 bits, one for each hour of a week. The first bit is Saturday 16:00,
            // and within a byte the lowest bit is the earliest hour.
            std::string box(21, '\0');
            box[0] = 1;  // Saturday 16:00-16:59 local time
            // 2026-12-19 is a Saturday.
            EXPECT_TRUE(sam::timeboxPermits(box, test::localMoment(2026, 12, 19, 16, 30)));
            // The three refusals are the next bit of the same byte, the first bit of the next
            // byte, and the hour just before the box begins, which is the last bit of byte 20.
            EXPECT_FALSE(sam::timeboxPermits(box, test::localMoment(2026, 12, 19, 17, 30)));
            EXPECT_FALSE(sam::timeboxPermits(box, test::localMoment(2026, 12, 20, 0, 30)));
            EXPECT_FALSE(sam::timeboxPermits(box, test::localMoment(2026, 12, 19, 15, 30)));
            // An empty box means no limit at all, unlike 21 zero bytes, which permit no hour.
            EXPECT_TRUE(sam::timeboxPermits("", test::localMoment(2026, 12, 20, 0, 30)));
            // A damaged time box of another length permits nothing.
            EXPECT_FALSE(sam::timeboxPermits(std::string(20, '\xff'), test::localMoment(2026, 12, 19, 16, 30)));
            EXPECT_FALSE(sam::timeboxPermits(std::string(22, '\xff'), test::localMoment(2026, 12, 19, 16, 30)));
            // Sunday 00:00-07:59 is byte 1, Sunday 08:00 byte 2.
            std::string sunday(21, '\0');
            sunday[1] = 0x01;
            sunday[2] = 0x01;
            EXPECT_TRUE(sam::timeboxPermits(sunday, test::localMoment(2026, 12, 20, 0, 30)));
            EXPECT_TRUE(sam::timeboxPermits(sunday, test::localMoment(2026, 12, 20, 8, 30)));
            // 01:30 is the second bit of byte 1, which 0x01 leaves clear; counting from the
            // highest bit would fail here.
            EXPECT_FALSE(sam::timeboxPermits(sunday, test::localMoment(2026, 12, 20, 1, 30)));
        });
    }
}

TEST(KQEngine, TheSqlFunctionsOnTheReadersConnection)
{
    test::runInChild([] {
        test::useTimeZone("UTC");
        ScratchDir dir;
        const std::string path = dir.file("kq.cache");
        test::writeStore(path, test::memberRow(test::kAlice, "S-1"));
        auto db = KQCache::Open(path, KQCache::READONLY);
        KQDataReader reader(false, db, false);
        // The function tests the bit 64: 71 is 64 + 7 and passes, 63 has all the lower bits and
        // does not. Only an integer counts, so the text '64', NULL and the real number 64.0 all
        // give 0.
        EXPECT_EQ(sqlAnswer(db, "select isalwayspermitloginrole(64), isalwayspermitloginrole(63), "
                                "isalwayspermitloginrole('64'), isalwayspermitloginrole(NULL), "
                                "isalwayspermitloginrole(71), isalwayspermitloginrole(64.0);"),
                  "1|0|0|0|1|0");
        const std::string box = test::timeboxHex({{0, 0x01}});
        test::setNow(test::localMoment(2026, 12, 19, 16, 30));
        // NULL is no limit and gives 1. Forty hex digits are 20 bytes, one short of a full box, so
        // the last one gives 0 although all its bits are set.
        EXPECT_EQ(sqlAnswer(db, "select timebox(" + test::blobOf(box) + "), timebox(NULL), timebox(X'" +
                                    std::string(40, 'F') + "');"),
                  "1|1|0");
        // The same box an hour later gives 0: the function looks at the clock when it is called.
        test::setNow(test::localMoment(2026, 12, 19, 17, 30));
        EXPECT_EQ(sqlAnswer(db, "select timebox(" + test::blobOf(box) + ");"), "0");
        reader.setUser(test::personWithGroups({}), test::kAlice);
        reader.updateGroupSidFlag();
        // The user has no group list, so ismember goes to the member table, where only S-1 stands.
        EXPECT_EQ(sqlAnswer(db, "select ismember('S-1'), ismember('S-2'), islmember('wheel');"), "1|0|0");
    });
}

TEST(KQEngine, AFailureInsideIsMemberFailsTheStatementNotTheProcess)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    test::writeStore(path, test::memberRow(test::kAlice, "S-1"));
    auto db = KQCache::Open(path, KQCache::READONLY);
    KQDataReader reader(false, db, false);
    reader.setUser(test::personWithGroups({}), test::kAlice);
    // The table goes away through another connection once the reader is set up, so the query
    // inside ismember is what fails, not the making of the reader.
    test::cliQuery(path, "drop table member;");
    auto query = db->prepare("select ismember('S-1');");
    // ismember runs in the middle of sqlite's C code, which a C++ exception must not cross. Its
    // failure has to come back as an error of the outer statement, which step then throws.
    EXPECT_THROW(query->step(), Sqlite::DBException);
    // The statement's own error is the function's text, read once it is reset.
    test::RecordCapture capture("sql.wrap");
    query->reset();
    const auto records = test::RecordCapture::matching("Reseted statement with last error: ");
    ASSERT_EQ(records.size(), 1u);
    // The inner statement's failure, as its exception told it.
    EXPECT_NE(records[0].find("last error: Failed to step: "), std::string::npos) << records[0];
}

TEST(KQEngine, LocalGroupsComeFromTheHandlerWhenTheGroupFileChanged)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // Eight local group principals: threshold 2. The store predates /etc/group.
    std::string rows = roleRow(1, 0x0b) + roleRow(2, 0x13) + test::statRow("groupstamp", 0);
    // Types are told apart by a sign: % marks a local group, # a local user. The eight rows have
    // four binary digits, and 8 / 4 gives the threshold 2.
    for (int i = 1; i <= 8; ++i)
        rows += assignmentRow(i, 1, "%", "lg" + std::to_string(i));
    // Bob has role 2 by name, whatever his groups are, so the case without groups still finds
    // rights: 0x13 alone instead of 0x0b for both roles together.
    rows += assignmentRow(20, 2, "#", "bob");
    test::writeStore(path, rows);
    KQDataReader reader(false, path, KQCache::READONLY, false);
    ASSERT_EQ(reader.localGroupThreshold(), 2);
    struct Case {
        std::set<std::string> groups;
        int row;
        int rights;
    };
    // Below the threshold a value list (none at all: no run), else islmember.
    for (const Case& c : {Case{{"lg3"}, 0, 0x0b}, Case{{"lg3", "lg4", "other"}, 2, 0x0b}, Case{{}, -1, 0x13}}) {
        // Clears the recorded calls as well, so each case can expect exactly one.
        test::resetLocalGroups();
        test::scriptLocalGroups("bob", c.groups);
        reader.setLocalUser("bob", "1001", "100");
        KQDataReader::Plan plan;
        // Statement 2 is the one that calls islmember. One group is below 2 and goes as a value;
        // three are not and take statement 2. With no groups there is nothing to look for and no
        // run is planned.
        reader.scheduleSqlForLocalGroup(plan, 3, 0, 2);
        if (c.row < 0) {
            EXPECT_TRUE(plan.empty());
        } else {
            ASSERT_EQ(plan.size(), 1u);
            EXPECT_EQ(plan[0]->query, c.row);
        }
        // Read before getSysRights, so the one call counted here is the planner's.
        const auto calls = test::localGroupsCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].user, "bob");
        EXPECT_EQ(calls[0].gid, "100");
        int rights = 0;
        bool visible = false;
        EXPECT_TRUE(reader.getSysRights(rights, visible, false));
        EXPECT_EQ(rights, c.rights);
    }
}

TEST(KQEngine, LocalGroupsComeFromTheMemberTableWhenTheStoreIsCurrent)
{
    ScratchDir dir;
    const std::string path = dir.file("kq.cache");
    // The member row ties the group ID 100, written #100, to the group staff, and the stamp row
    // marks the store as no older than the group file. Carol is reached through her group ID
    // alone.
    test::writeStore(path, roleRow(1, 0x0b) + assignmentRow(1, 1, "%", "staff") + test::memberRow("#100", "staff") +
                               test::currentGroupStampRow());
    KQDataReader reader(false, path, KQCache::READONLY, false);
    test::resetLocalGroups();
    reader.setLocalUser("carol", "1002", "100");
    KQDataReader::Plan plan;
    reader.scheduleSqlForLocalGroup(plan, 3, 0, 2);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0]->query, 3);
    EXPECT_EQ(plan[0]->principalType, "%");
    // Both names a local user can have in the member table are bound, the user name and the group
    // ID with its sign.
    EXPECT_EQ(plan[0]->values, (std::vector<std::string>{"carol", "#100"}));
    int rights = 0;
    bool visible = false;
    EXPECT_TRUE(reader.getSysRights(rights, visible, false));
    EXPECT_EQ(rights, 0x0b);
    // The store was current, so the handler was not asked, neither by the planner nor by
    // getSysRights.
    EXPECT_TRUE(test::localGroupsCalls().empty());
    // A directory user without a UNIX name plans no local run.
    reader.setUser(test::personWithGroups({}), test::kAlice);
    KQDataReader::Plan none;
    // setUser has replaced carol, so nothing of the local user may be left to plan with.
    reader.scheduleSqlForLocalGroup(none, 3, 0, 2);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vexo
