// The authorization queries over stores written from SQL, with the clock
// fixed and the time zone UTC: positive answers, refusals and the answers
// of a failing store.
#include <gtest/gtest.h>

#include "kq/kqcache.h"
#include "kq/kqdatareader.h"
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
using test::kAlice;
using test::roleRow;
using test::ScratchDir;

// Saturday 2026-12-19 14:30 UTC.
constexpr int64_t kNow = 1797690600;

// A reader over a store of these rows, the clock at kNow, TZ UTC; the body
// runs in a child (time zone and clock are the process's).
void withStore(const std::string& rows, bool sysRightsZone,
               const std::function<void(KQDataReader&, const std::string& path)>& body)
{
    // The zone and clock are set before the store is written and the reader is made, so both work
    // with the fixed time. The store must be complete before the reader opens it, since a
    // read-only open does not create a missing file. Alice starts without a group list; tests that
    // need another user call setUser or setLocalUser in the body.
    test::runInChild([&] {
        test::useTimeZone("UTC");
        test::setNow(kNow);
        ScratchDir dir;
        const std::string path = dir.file("kq.cache");
        test::writeStore(path, rows);
        KQDataReader reader(sysRightsZone, path, KQCache::READONLY, false);
        reader.setUser(test::personWithGroups({}), kAlice);
        body(reader, path);
    });
}

struct Rights {
    bool found;
    int rights;
    bool visible;
};

// The struct starts zeroed, so a field the reader left unset would show as false or 0 and not as a
// random value.
Rights sysRights(KQDataReader& reader, bool useSummary = false)
{
    Rights out{};
    out.found = reader.getSysRights(out.rights, out.visible, useSummary);
    return out;
}

TEST(KQQueries, EffectiveRolesMergeTheirRights)
{
    // Rights are joined by OR, except 0x10, which survives only if both roles have it. For 0x17
    // and 0x09 the OR is 0x1f, but the second role lacks 0x10, so the result is 0x0f. In the
    // second case 0x20 comes from one role and stays, giving 0x2f. In the third both roles carry
    // 0x10, so 0x13 keeps it.
    const std::tuple<int, int, int> cases[] = {{0x17, 0x09, 0x0f}, {0x37, 0x09, 0x2f}, {0x13, 0x10, 0x13}};
    for (const auto& [a, b, merged] : cases) {
        // One role reaches alice by name and the other through the "a" assignment, so merging also
        // works across kinds of principal. The lambda copies merged under its own name because a
        // structured binding can't be captured directly before C++20.
        withStore(roleRow(1, a) + roleRow(2, b) + assignmentRow(1, 1, "u", kAlice) + assignmentRow(2, 2, "a", ""),
                  false, [merged = merged](KQDataReader& reader, const std::string&) {
                      const Rights r = sysRights(reader);
                      EXPECT_TRUE(r.found);
                      EXPECT_EQ(r.rights, merged);
                      EXPECT_TRUE(r.visible);
                  });
    }
}

TEST(KQQueries, AssignmentsOutsideTheirTimeMakeVisibleButGrantNothing)
{
    // The hour sets differ by a single hour of the week, and the clock stands at 14:30 on
    // Saturday, inside the second set and outside the first.
    const std::string otherHour = test::blobOf(test::timeboxHex({{0, 0x01}}));  // Saturday 16:00 only
    const std::string thisHour = test::blobOf(test::timeboxHex({{20, 0x40}}));  // Saturday 14:00 only
    struct Case {
        std::string rows;
        Rights expected;
    };
    // An assignment that names the user but is out of its hours or dates still counts as found and
    // visible, with rights 0. The date limits are inclusive: start and end both equal to kNow
    // grant 0x0f, while a start one second later or an end one second earlier grants nothing.
    // Visibility is separate from rights, as the invisible role shows by granting 0x0f. An
    // assignment to bob leaves alice with nothing found at all.
    const Case cases[] = {
        {roleRow(1, 0x0f, 1, otherHour) + assignmentRow(1, 1, "u", kAlice), {true, 0, true}},
        {roleRow(1, 0x0f, 1, thisHour) + assignmentRow(1, 1, "u", kAlice), {true, 0x0f, true}},
        {roleRow(1, 0x0f) + assignmentRow(1, 1, "u", kAlice, std::to_string(kNow + 1)), {true, 0, true}},
        {roleRow(1, 0x0f) + assignmentRow(1, 1, "u", kAlice, std::to_string(kNow), std::to_string(kNow)),
         {true, 0x0f, true}},
        {roleRow(1, 0x0f) + assignmentRow(1, 1, "u", kAlice, "NULL", std::to_string(kNow - 1)), {true, 0, true}},
        {roleRow(1, 0x0f, 0) + assignmentRow(1, 1, "u", kAlice), {true, 0x0f, false}},
        {roleRow(1, 0x0f) + assignmentRow(1, 1, "u", "cn=bob"), {false, 0, false}},
    };
    for (const Case& c : cases) {
        withStore(c.rows, false, [&c](KQDataReader& reader, const std::string&) {
            const Rights r = sysRights(reader);
            EXPECT_EQ(r.found, c.expected.found) << c.rows;
            EXPECT_EQ(r.rights, c.expected.rights) << c.rows;
            EXPECT_EQ(r.visible, c.expected.visible) << c.rows;
        });
    }
}

TEST(KQQueries, TheSummaryAnswersForEveryPrincipalOfAUniformStore)
{
    // Both roles carry the same rights, 71, and neither is assigned to alice. The summary
    // therefore answers 71 for her, while the query for her own assignments finds nothing. A
    // caller that needs the user's own rights must not ask for the summary.
    withStore(roleRow(1, 71) + roleRow(2, 71) + assignmentRow(1, 1, "u", "cn=bob") + assignmentRow(2, 2, "g", "S-9"),
              false, [](KQDataReader& reader, const std::string&) {
                  const Rights summary = sysRights(reader, true);
                  EXPECT_TRUE(summary.found);
                  EXPECT_EQ(summary.rights, 71);
                  EXPECT_TRUE(summary.visible);
                  const Rights own = sysRights(reader, false);
                  EXPECT_FALSE(own.found);
                  EXPECT_EQ(own.rights, 0);
              });
}

TEST(KQQueries, LocalPrincipalsByNameUidAndAllLocalUsers)
{
    // The three roles have separate bits, so the result shows which assignments matched: 1 for the
    // name dave, 2 for uid 1003 and 4 for the "x" assignment to local users in general.
    withStore(roleRow(1, 0x01) + roleRow(2, 0x02) + roleRow(3, 0x04) + assignmentRow(1, 1, "#", "dave") +
                  assignmentRow(2, 2, "#", "#1003") + assignmentRow(3, 3, "x", "") + test::currentGroupStampRow(),
              false, [](KQDataReader& reader, const std::string&) {
                  reader.setLocalUser("dave", "1003", "100");
                  EXPECT_EQ(sysRights(reader).rights, 0x07);
                  // Neither the name nor the uid matches now, so the general assignment alone
                  // remains and gives 4.
                  reader.setLocalUser("erin", "1004", "100");
                  EXPECT_EQ(sysRights(reader).rights, 0x04);
                  reader.setLocalUser("dave", "1003", "100");
                  // The name dave no longer applies, which removes bit 1. The uid 1003 from the
                  // call before still matches, not the 9 passed here, so 2 and 4 give 6.
                  reader.setLocalUser("all users", "9", "9");  // keeps dave's uid
                  EXPECT_EQ(sysRights(reader).rights, 0x06);
              });
}

TEST(KQQueries, NextCutoffFindsTheNearestChange)
{
    // The clock is at 14:30 and these hours run until 16:00.
    const std::string changesIn90Minutes = test::blobOf(test::timeboxHex({{20, 0xC0}}));  // Saturday 14-15
    struct Case {
        std::string rows;
        int64_t expected;
    };
    // The answer is the nearest future start or end among the user's assignments, or 0 if there is
    // none. A start counts as much as an end, since rights change at both. Limits already past and
    // limits of other users are ignored. For the hour set the expected value is 7200 seconds on,
    // 16:30, because the time moves in whole hours from now. The value for 2040 is above
    // 2147483647, so it needs 64 bits. In the last case 50 seconds beats 90, although it comes
    // from the "a" assignment.
    const Case cases[] = {
        {roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice, "NULL", std::to_string(kNow + 3600)), kNow + 3600},
        {roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice, std::to_string(kNow + 86400)), kNow + 86400},
        {roleRow(1, 7, 1, changesIn90Minutes) + assignmentRow(1, 1, "u", kAlice), kNow + 7200},
        {roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice, "NULL", "2208988800"), 2208988800},  // 2040
        {roleRow(1, 7) + assignmentRow(1, 1, "u", "cn=bob", "NULL", std::to_string(kNow + 60)), 0},
        {roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice, "NULL", std::to_string(kNow - 60)), 0},
        {roleRow(1, 7) + assignmentRow(1, 1, "a", "", "NULL", std::to_string(kNow + 50)) +
             assignmentRow(2, 1, "u", kAlice, "NULL", std::to_string(kNow + 90)),
         kNow + 50},
    };
    for (const Case& c : cases) {
        withStore(c.rows, false, [&c](KQDataReader& reader, const std::string&) {
            EXPECT_EQ(reader.nextCutoff(), c.expected) << c.rows;
        });
    }
}

TEST(KQQueries, NextCutoffWithoutAnyLimitAsksNothing)
{
    withStore(roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice), false,
              [](KQDataReader& reader, const std::string& path) {
                  // The flag must hold before the table is dropped, since it is what lets the
                  // reader skip the query.
                  ASSERT_TRUE(reader.noTimeLimits());
                  // Without the table a query would fail, but the answer would be 0 in that case
                  // as well. The missing trace record below is what shows that no query was made.
                  test::cliQuery(path, "drop table assignment;");
                  // The record looked for is captured down to trace level; at a higher threshold
                  // its absence would prove nothing.
                  test::RecordCapture capture("kq.datareader", Logger::TRACE);
                  EXPECT_EQ(reader.nextCutoff(), 0);
                  EXPECT_EQ(test::RecordCapture::count("kqdatareader cutoff"), 0u);
              });
}

TEST(KQQueries, PamServices)
{
    // Alice's role holds the pattern "ss*", which covers sshd. The login service belongs to bob's
    // role, so she is refused there even though the store knows the service.
    const std::string rows = roleRow(1, 7) + roleRow(2, 7) + assignmentRow(1, 1, "u", kAlice) +
                             assignmentRow(2, 2, "u", "cn=bob") + test::pamRow(1, 1, "ss*") +
                             test::pamRow(2, 2, "login");
    for (bool zone : {false, true}) {
        withStore(rows, zone, [zone](KQDataReader& reader, const std::string& path) {
            EXPECT_TRUE(reader.pamAppOk("sshd"));
            EXPECT_FALSE(reader.pamAppOk("login"));
            // No PAM right at all: permitted only outside a zone with system rights.
            reader.setUser(test::personWithGroups({}), "cn=carol");
            EXPECT_EQ(reader.pamAppOk("login"), !zone);
            // The runner's own services need no query.
            test::cliQuery(path, "drop table pam;");
            // The two names show how the match works: a leading blank, upper case and further
            // letters after the name do not prevent it. It is decided before the pam table is
            // read, so it holds with the table gone.
            EXPECT_TRUE(reader.pamAppOk("elevo"));
            EXPECT_TRUE(reader.pamAppOk(" ELEVOx"));
            // Carol has no PAM right, so outside a zone with system rights she was permitted a
            // moment ago. An error must not be taken for that case, and the answer is a refusal in
            // both kinds of zone.
            EXPECT_FALSE(reader.pamAppOk("sshd"));  // the store fails: refused
        });
    }
}

TEST(KQQueries, PamRightsCountOnlyWhileEffective)
{
    // The service name matches, but the assignment starts ten seconds from now, so the right does
    // not count yet. The log record must give the same refusal, ending in N.
    withStore(roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice, std::to_string(kNow + 10)) +
                  test::pamRow(1, 1, "sshd"),
              true, [](KQDataReader& reader, const std::string&) {
                  test::RecordCapture capture("kq.datareader");
                  EXPECT_FALSE(reader.pamAppOk("sshd"));
                  EXPECT_EQ(test::RecordCapture::count(std::string("SAM, is user ") + kAlice +
                                                       " allowed to use PAM sshd? N"),
                            1u);
              });
}

TEST(KQQueries, AlwaysPermitLoginHolders)
{
    // The two roles differ in 0x40 alone (0x47 against 0x07), so that bit decides whether the
    // holders of a role are reported.
    const std::string apl = roleRow(1, 0x47) + roleRow(2, 0x07);
    // Once the "x" assignment covers local users in general, the separate uid is not listed: the
    // flag is set and the three sets stay empty.
    withStore(apl + assignmentRow(1, 1, "x", "") + assignmentRow(2, 1, "#", "#1001"), false,
              [](KQDataReader& reader, const std::string&) {
                  std::set<std::string> users, uids, groups;
                  bool all = false;
                  EXPECT_TRUE(reader.getAlwaysPermitLoginRAs(users, uids, groups, all));
                  EXPECT_TRUE(all);
                  EXPECT_TRUE(users.empty() && uids.empty() && groups.empty());
              });
    // Five assignments are sorted by kind: "#1001" goes to the uids without its mark, alice to the
    // names and wheel to the groups. Bob and the "x" assignment have role 2, which lacks 0x40, so
    // neither appears and the flag stays false.
    withStore(apl + assignmentRow(1, 1, "#", "#1001") + assignmentRow(2, 1, "#", "alice") +
                  assignmentRow(3, 1, "%", "wheel") + assignmentRow(4, 2, "#", "bob") + assignmentRow(5, 2, "x", ""),
              false, [](KQDataReader& reader, const std::string&) {
                  std::set<std::string> users, uids, groups;
                  bool all = false;
                  EXPECT_TRUE(reader.getAlwaysPermitLoginRAs(users, uids, groups, all));
                  EXPECT_FALSE(all);
                  EXPECT_EQ(users, std::set<std::string>{"alice"});
                  EXPECT_EQ(uids, std::set<std::string>{"1001"});
                  EXPECT_EQ(groups, std::set<std::string>{"wheel"});
              });
}

TEST(KQQueries, AssignmentListings)
{
    // Role 2 is invisible and holds the "a", "x" and ops assignments. Asking for visible ones
    // removes exactly these three and leaves the rest the same in both passes.
    withStore(roleRow(1, 7) + roleRow(2, 7, 0) + assignmentRow(1, 1, "u", kAlice) + assignmentRow(2, 1, "g", "S-1") +
                  assignmentRow(3, 1, "%", "wheel") + assignmentRow(4, 2, "a", "") + assignmentRow(5, 1, "#", "#1001") +
                  assignmentRow(6, 1, "#", "alice") + assignmentRow(7, 2, "x", "") + assignmentRow(8, 2, "%", "ops"),
              false, [](KQDataReader& reader, const std::string&) {
                  for (bool visibleOnly : {false, true}) {
                      std::set<std::string> groups, users, localGroups;
                      // The flag starts as true so that the visible-only pass shows the call
                      // clears it.
                      bool all = true;
                      reader.getAssignments(groups, users, localGroups, all, visibleOnly);
                      EXPECT_EQ(groups, std::set<std::string>{"S-1"});
                      EXPECT_EQ(users, std::set<std::string>{kAlice});
                      const std::set<std::string> expectedLocal =
                          visibleOnly ? std::set<std::string>{"wheel"} : std::set<std::string>{"ops", "wheel"};
                      EXPECT_EQ(localGroups, expectedLocal);
                      EXPECT_EQ(all, !visibleOnly);

                      std::set<std::string> lgroups, names, uids;
                      bool allLocal = true;
                      // The local listing separates uids from names and drops the mark from
                      // "#1001". Local groups come back from both listings with the same contents.
                      reader.getAssignmentsForLocal(lgroups, names, uids, allLocal, visibleOnly);
                      EXPECT_EQ(uids, std::set<std::string>{"1001"});
                      EXPECT_EQ(names, std::set<std::string>{"alice"});
                      EXPECT_EQ(lgroups, expectedLocal);
                      EXPECT_EQ(allLocal, !visibleOnly);
                  }
              });
}

TEST(KQQueries, RolesOfAUserWithTheirRightsEachAssignmentOnce)
{
    // Role 2 is inserted before role 1, and its assignment has the lower id, so the expected order
    // can't come from the order of insertion. The group staff has two member rows, yet the
    // assignment to it must be listed once.
    withStore(roleRow(2, 7) + roleRow(1, 3) + assignmentRow(10, 2, "%", "staff") + assignmentRow(11, 1, "u", kAlice) +
                  test::memberRow("alice", "staff") + test::memberRow("#100", "staff") + test::pamRow(1, 1, "sshd") +
                  test::pamRow(2, 2, "login") + test::commandRow(1, 2, "/bin/ls") + test::currentGroupStampRow(),
              true, [](KQDataReader& reader, const std::string&) {
                  reader.setUser(test::personWithGroups({}, "alice"), kAlice);
                  auto list = reader.getRolesForUser();
                  std::vector<std::string> summary;
                  for (ADObject object : *list) {
                      // The first object carries a version instead of a row, so it has no tname,
                      // id or name to read.
                      if (object.attributeExists("version", true)) {
                          summary.push_back("version " + getStringAttr(object, "version", ""));
                          continue;
                      }
                      summary.push_back(getStringAttr(object, "tname", "") + " " + getStringAttr(object, "id", "") +
                                        " " + getStringAttr(object, "name", ""));
                  }
                  // After the version come the assignments, then the PAM rights, then the
                  // commands. The ids in the "a" entries are role ids, 1 before 2, not the
                  // assignment ids 10 and 11. The version is 2 in this zone with system rights and
                  // 1 in the classic zone of the next test.
                  EXPECT_EQ(summary, (std::vector<std::string>{"version 2", "a 1 role1", "a 2 role2", "p 1 pam1",
                                                               "p 2 pam2", "c 1 cmd1"}));
                  // Index 2 is the assignment of role 2, after the version and role 1. It has no
                  // rname, so the default "-" comes back; commands do carry one.
                  ADObject staff = *std::next(list->begin(), 2);
                  EXPECT_EQ(getStringAttr(staff, "principal", ""), "staff");
                  EXPECT_EQ(getStringAttr(staff, "rname", "-"), "-");
                  ADObject command = list->back();
                  EXPECT_EQ(getStringAttr(command, "rname", ""), "role2");
                  EXPECT_EQ(getStringAttr(command, "cmd", ""), "/bin/ls");
              });
}

TEST(KQQueries, RolesThroughComputerRolesForAllUsers)
{
    // The two assignments differ in their principal and in the computer role. For "all users" the
    // one with a computer role is listed whoever its principal is, and the one without is left
    // out.
    withStore(roleRow(1, 3) + assignmentRow(1, 1, "u", "cn=x", "NULL", "NULL", "'cr1'") +
                  assignmentRow(2, 1, "u", "cn=y"),
              false, [](KQDataReader& reader, const std::string&) {
                  reader.setLocalUser("all users", "", "");
                  auto list = reader.getRolesForUser();
                  // Two objects are the version and one assignment. The size is asserted first
                  // because back() on an empty list is undefined.
                  ASSERT_EQ(list->size(), 2u);
                  ADObject only = list->back();
                  EXPECT_EQ(getStringAttr(only, "computer_role", ""), "cr1");
                  EXPECT_EQ(getStringAttr(list->front(), "version", ""), "1");
              });
}

TEST(KQQueries, ConfinementToTheRestrictedShell)
{
    // In a zone with system rights: the user's own rights word.
    withStore(roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice), true, [](KQDataReader& reader, const std::string&) {
        // The bit that frees the user is 0x08: 7 is 4+2+1 and lacks it, while 15 adds 8. The word
        // set on the user object is used here, since the store's role would answer 7 in both
        // rounds.
        for (const auto& [word, confined] : {std::pair<const char*, bool>{"7", true}, {"15", false}}) {
            ADObject user = test::personWithGroups({});
            user["_SysRights"] = std::string(word);
            reader.setUser(user, kAlice);
            EXPECT_EQ(reader.isSandBoxed(false), confined) << word;
        }
        // Replacing the user drops the word, so the rights have to be worked out from the roles.
        reader.setUser(test::personWithGroups({}), kAlice);
        EXPECT_TRUE(reader.isSandBoxed(false));  // from the store: 7 lacks 0x08
    });
    // A classic zone: the effective roles' restricted shells.
    struct Case {
        std::string rows;
        bool requireRsh;
        bool confined;
    };
    // Confinement needs a restricted shell in the user's effective roles, and one effective role
    // without it is enough to lift it, as the second case shows. Asking for the shell does not
    // confine a user whose role has none. A role assigned to someone else has no effect, while one
    // reached through a group in the member table counts like a direct one.
    const Case cases[] = {
        {roleRow(1, 7, 1, "NULL", "'rsh'") + assignmentRow(1, 1, "u", kAlice), false, true},
        {roleRow(1, 7, 1, "NULL", "'rsh'") + roleRow(2, 7) + assignmentRow(1, 1, "u", kAlice) +
             assignmentRow(2, 2, "u", kAlice),
         false, false},
        {roleRow(1, 7) + assignmentRow(1, 1, "u", kAlice), true, false},
        {roleRow(1, 7, 1, "NULL", "'rsh'") + assignmentRow(1, 1, "u", "cn=bob"), false, false},
        {roleRow(1, 7, 1, "NULL", "'rsh'") + assignmentRow(1, 1, "g", "S-1") + test::memberRow(kAlice, "S-1"), true,
         true},
    };
    for (const Case& c : cases) {
        withStore(c.rows, false, [&c](KQDataReader& reader, const std::string&) {
            EXPECT_EQ(reader.isSandBoxed(c.requireRsh), c.confined) << c.rows;
        });
    }
}

TEST(KQQueries, TheLoadTime)
{
    withStore("", false, [](KQDataReader& reader, const std::string& path) {
        // Starting at -1 shows that the call really writes the time, which is then compared with
        // the text the sqlite3 tool prints, newline included.
        int64_t time = -1;
        EXPECT_TRUE(reader.getDBTime(time));
        EXPECT_EQ(std::to_string(time) + "\n",
                  test::cliQuery(path, "select value from vorantis_sam_db_data where key='db_time';"));
        test::cliQuery(path, "delete from vorantis_sam_db_data where key='db_time';");
        // When the stamp is missing the call returns false and leaves the caller's variable alone,
        // so 5 must survive.
        int64_t untouched = 5;
        EXPECT_FALSE(reader.getDBTime(untouched));
        EXPECT_EQ(untouched, 5);
    });
}

// Every query over a store whose assignment table went after the reader was
// made: the answer that refuses or confines.
TEST(KQQueries, AFailingStoreRefusesConfinesAndGrantsNothing)
{
    // The rows would grant a lot if the store worked: 0x4f includes the bit that lifts confinement
    // in a zone with system rights, and "*" covers sshd. The far end date matters too, because
    // without any limit nextCutoff would return 0 without a query and its failure would not be
    // tested.
    const std::string rows = roleRow(1, 0x4f, 1, "NULL", "'rsh'") + assignmentRow(1, 1, "u", kAlice, "NULL", "99999999999") +
                             assignmentRow(2, 1, "x", "") + test::pamRow(1, 1, "*");
    for (bool zone : {false, true}) {
        withStore(rows, zone, [](KQDataReader& reader, const std::string& path) {
            // The reader is already open, so the failure strikes in the queries and not in the
            // opening.
            test::cliQuery(path, "drop table assignment;");
            test::RecordCapture capture("kq.datareader");
            EXPECT_TRUE(reader.isSandBoxed(false));
            EXPECT_FALSE(reader.pamAppOk("sshd"));
            // Both outputs start with values that would be wrong to keep, to show that a failing
            // call overwrites them with no rights and not visible.
            int rights = -1;
            bool visible = true;
            EXPECT_FALSE(reader.getSysRights(rights, visible, false));
            EXPECT_EQ(rights, 0);
            EXPECT_FALSE(visible);
            EXPECT_EQ(reader.nextCutoff(), 0);
            // The one object left is the version, which does not depend on the assignments.
            EXPECT_EQ(reader.getRolesForUser()->size(), 1u);
            std::set<std::string> users, uids, groups;
            bool all = false;
            EXPECT_FALSE(reader.getAlwaysPermitLoginRAs(users, uids, groups, all));
            EXPECT_FALSE(all);
            const auto errors = test::RecordCapture::matching("Exception getting APU list");
            // The count is asserted before the record is read. Searching for "ERROR" from position
            // 0 backwards makes it a prefix test, so the level has to open the record.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("ERROR", 0), 0u) << errors[0];
        });
    }
}

// The same answers when the member table fails for a user without a group
// list (the SQL functions fail inside SQLite the same way).
TEST(KQQueries, AFailingMemberTableGivesTheSameAnswers)
{
    // Alice gets the role solely through the group S-1, and she has no group list, so her rights
    // depend on the member table. The end date again keeps nextCutoff from skipping its query.
    withStore(roleRow(1, 0x4f) + assignmentRow(1, 1, "g", "S-1", "NULL", "99999999999") + test::memberRow(kAlice, "S-1") +
                  test::pamRow(1, 1, "*"),
              true, [](KQDataReader& reader, const std::string& path) {
                  int rights = 0;
                  bool visible = false;
                  // This first answer shows that the membership works while the table exists, so
                  // the refusals below come from its loss. It also leaves 0x4f in the variable,
                  // which the failing call must reset to 0.
                  ASSERT_TRUE(reader.getSysRights(rights, visible, false));
                  ASSERT_EQ(rights, 0x4f);
                  test::cliQuery(path, "drop table member;");
                  EXPECT_TRUE(reader.isSandBoxed(false));
                  EXPECT_FALSE(reader.pamAppOk("sshd"));
                  EXPECT_FALSE(reader.getSysRights(rights, visible, false));
                  EXPECT_EQ(rights, 0);
                  EXPECT_EQ(reader.nextCutoff(), 0);
                  EXPECT_EQ(reader.getRolesForUser()->size(), 1u);
              });
}

}  // namespace
}  // namespace vexo
