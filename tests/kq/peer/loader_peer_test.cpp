// The loader against the lab's dc1: the authorization stores of two zones
// (tests/fixtures/kq/azstore.ldif, added to the DC's database for the
// program's run and removed after) opened and loaded in the load's order
// into a new store file, which the sqlite3 tool then reads. zc is a classic
// store (level 1), zh a text one (level 2, zone name "zh"). The agent is the
// group tests' session over the lab's SFU zone, made the process's agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kq/samloader.h"
#include "runtime/string_util.h"
#include "tests/kq/peer/kq_peer_support.h"
#include "tests/objecthelper/support/group_lab.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/source_dir.h"

namespace vexo::test {
namespace {

// Role-night's time box: one hour-group byte 0x7F, every other hour allowed.
const std::string kNightBox = std::string(10, 'F') + "7F" + std::string(30, 'F');

// The fixture lives in the DC's database for the program's run.
class AzStoreFixture : public ::testing::Environment {
public:
    // Runs once before the first test of the program. A fatal failure here makes GoogleTest skip
    // the tests, so none of them runs against a directory without the fixture.
    void SetUp() override
    {
        const Lab lab = Lab::fromEnvironment();
        // Clears entries that a run which ended before its TearDown may have left, since they
        // would collide with the add. The result is dropped because only the add decides whether
        // the set-up worked.
        azstore(lab, {"remove"});
        const ToolResult added = azstore(lab, {"add", sourceDir() + "/tests/fixtures/kq/azstore.ldif"});
        ASSERT_EQ(added.exitCode, 0) << added.output;
    }
    void TearDown() override { azstore(Lab::fromEnvironment(), {"remove"}); }
};

::testing::Environment* const kAzStore = ::testing::AddGlobalTestEnvironment(new AzStoreFixture);

// The zone's store loaded as a load does it for one store entry: rights,
// roles, the application's assignments, local groups, local users.
void loadZone(const std::string& zone, int level, const std::string& path)
{
    // The order of the calls below matters. Roles link rights, so the rights are loaded first;
    // assignments name roles, so the roles come before them. A role that was not loaded gives a
    // "missing role" record instead of an assignment row.
    sam::SamLoader loader;
    loader.level = level;
    sam::StoreEntry entry;
    entry.zoneDN = zone;
    entry.store = OpenStore(zone, sam::kOpsRefresh, level);
    entry.scopes[""] = "";
    // Level 2 names carry the zone: role "admin" of zone zh is stored as "admin/zh", while the
    // level 1 store of zc gives plain "admin". The two row tests below expect exactly these forms.
    entry.zoneName = level > 1 ? firstRDNValue(zone) : "";
    // Both row tests load into the same path, so the file is truncated to keep rows of an earlier
    // load out of the queries.
    loader.db = sam::KQCache::Open(path, sam::KQCache::READWRITE | sam::KQCache::TRUNCATE);
    // The sequence is a global that outlives a loader. From 0 the first command read gets number
    // 1, which ClassicStoreRows relies on when it expects 1 and 2 in the low 24 bits of the
    // operation.
    sam::commandSequence = 0;
    loader.assignedLocalGroups.clear();
    const int64_t localTime = 0;
    loader.loadRights(entry, &localTime, false);
    loader.loadRoles(entry, &localTime, false);
    loader.loadAssignments(entry.store, entry.store, &localTime, false);
    // This must follow loadAssignments, which collects the local groups that assignments name. The
    // expansion then writes the members of just those groups, so "staff" appears in the member
    // table and the unassigned "wheel" does not.
    loader.expandLocalGroup(loader.assignedLocalGroups);
    loader.loadLocalUsers();
    // Closing commits the rows, so the sqlite3 tool can read them afterwards. A failed assertion
    // leaves only this function; the calling test goes on to its queries and reports further
    // failures from them.
    ASSERT_TRUE(loader.db->close());
}

TEST(KqLoaderPeer, OpenStoreTimesBothForms)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        // 131000000000000000 and the next two in file-time units.
        ADObject classic = OpenStore(zoneDN(lab, "zc"), sam::kOpsRefresh, 1);
        // Worked from the file time: 131000000000000000 units of 100 ns are 13100000000 seconds
        // since 1601, and taking off the 11644473600 seconds between 1601 and 1970 leaves
        // 1455526400.
        EXPECT_EQ(classic["_asgTime"].toInt64(), 1455526400);
        EXPECT_EQ(classic["_roleTime"].toInt64(), 1455526400);
        EXPECT_EQ(classic["_rightTime"].toInt64(), 1455526400);
        // What is returned is the application object two levels below the zone, not the zone
        // itself. Both sides are lower-cased because DNs compare without regard to case.
        EXPECT_EQ(toLower(classic.getDN()), toLower("CN=SystemAuthorization,CN=Authorization," + zoneDN(lab, "zc")));
        ADObject text = OpenStore(zoneDN(lab, "zh"), sam::kOpsRefresh, 2);
        // The three times of this store lie 100000000 seconds apart, so a mix-up between
        // assignment, role and right times would show here. The classic store, with three equal
        // times, could not reveal it.
        EXPECT_EQ(text["_asgTime"].toInt64(), 1455526400);
        EXPECT_EQ(text["_roleTime"].toInt64(), 1555526400);
        EXPECT_EQ(text["_rightTime"].toInt64(), 1655526400);
        ADObject noTime = OpenStore(zoneDN(lab, "zn"), sam::kOpsRefresh, 1);
        // A store without times still opens and answers 0 for them. Times are not negative, so a
        // sum of 0 means that each of the three is 0.
        EXPECT_EQ(noTime["_asgTime"].toInt64() + noTime["_roleTime"].toInt64() + noTime["_rightTime"].toInt64(), 0);
        try {
            OpenStore("OU=vexo," + domainToDN(lab.domain()), sam::kOpsRefresh, 2);
            ADD_FAILURE() << "a zone without a store opened";
        } catch (const NotFoundException& e) {
            EXPECT_STREQ(e.what(), "Auth store not found");
        }
        // A second kind of absence: the zone has a store, but the application below it is missing.
        // The message differs from the one above and names the zone's DN, so the two cases can be
        // told apart in a log.
        try {
            OpenStore(zoneDN(lab, "zx"), sam::kOpsRefresh, 1);
            ADD_FAILURE() << "a store without its application opened";
        } catch (const NotFoundException& e) {
            EXPECT_EQ(std::string(e.what()), "store not found for zone " + zoneDN(lab, "zx"));
        }
    });
}

TEST(KqLoaderPeer, StoreEnabledFlagOfTheJoinedZone)
{
    const Lab lab = Lab::fromEnvironment();
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        // zc's application data say enabled, zn's disabled.
        Props().put("kset.zonename", zoneDN(lab, "zc"));
        // The zone is taken from the property at each call, which is why changing the property
        // alone is enough to move the question to another zone.
        EXPECT_TRUE(sam::IsStoreEnabled());
        Props().put("kset.zonename", zoneDN(lab, "zn"));
        EXPECT_FALSE(sam::IsStoreEnabled());
        Props().put("kset.zonename", zoneDN(lab, "zx"));
        // OpenStore throws for zx, whose application is missing, but this function turns that into
        // false. Its answer alone therefore does not tell "disabled" from "could not be tested";
        // sam::Enabled, tested with the whole load, keeps them apart.
        EXPECT_FALSE(sam::IsStoreEnabled());
    });
}

TEST(KqLoaderPeer, ClassicStoreRows)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string base = toLower(domainToDN(lab.domain()));
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        // Group assignments are stored by SID rather than by DN. The SID is given by the domain
        // when the group is created, so it is looked up here instead of being written into the
        // expected rows.
        const std::string staffSid = session.binding
                                         ->fetch("CN=vx-staff,OU=vexo," + domainToDN(lab.domain()),
                                                 GroupObjectHelper::attrList(), "(objectclass=*)", 0x7, false)
                                         .getSID()
                                         .toString();
        // The capture has to exist before the load, because the skipped entries leave no rows and
        // can be checked only through their records.
        RecordCapture records("sam.loader");
        const std::string db = "/tmp/kq.cache.new";
        loadZone(zoneDN(lab, "zc"), 1, db);

        // Two commands, numbered in the order read (the rows' ids): ls plain,
        // vi of the restricted environment env1; rs-env2-vi has two
        // environments, k3-op is of kind 3.
        const std::string commands =
            query(db, "select name, printf('%02X', operation >> 24), operation & 16777215, flags, elevo_runas, "
                      "elevsh_runas, ifnull(add_env, 'NULL') from command order by id;");
        // The operation holds a kind in its top byte and a number in the low 24 bits. For ls read
        // first that is 01 and 1; the %d stands for the number, which depends on the read order.
        const std::string ls = "ls|01|%d|134217728|root|root|NULL\n";
        const std::string vi = "vi|04|%d|134217744|root:wheel|root:wheel|EDITOR=vi\n";
        // The directory promises no order among sibling entries, so either command may be read
        // first. What must hold is that the numbers follow the row ids: 1 for the first row and 2
        // for the second.
        EXPECT_TRUE(commands == stringPrintf((ls + vi).c_str(), 1, 2) ||
                    commands == stringPrintf((vi + ls).c_str(), 1, 2))
            << commands;
        EXPECT_EQ(RecordCapture::count(
                      "will ignore such rs command because more than one rs environment found associated to it"),
                  1u);
        // The command with two environments is reported twice, once for the ambiguity and once as
        // not parsed, and it has no row. The entry of kind 3 is passed over without a record, as
        // the next check shows.
        EXPECT_EQ(RecordCapture::count("cannot parse rs command rs-env2-vi"), 1u);
        EXPECT_EQ(RecordCapture::count("k3-op"), 0u);

        // The PAM right has number 1 although the two commands already hold 1 and 2, so its number
        // is not taken from the commands' sequence.
        EXPECT_EQ(query(db, "select name, application, printf('%08X', operation) from pam;"),
                  "pam-sshd|sshd|02000001\n");
        // A role without a time box is stored as null, not as a box of set bits. Night's box is 21
        // bytes, 42 hexadecimal digits, with 7F as the sixth byte.
        EXPECT_EQ(query(db, "select name, case when timebox is null then 'NULL' else hex(timebox) end, ifnull(rsh, 'NULL'), allowlocaluser, "
                            "visible from role order by name;"),
                  "admin|NULL|NULL|0|1\nnight|" + kNightBox + "|env1|0|1\n");
        // role-admin links its PAM right and ls; role-night links vi
        // through its restricted environment.
        EXPECT_EQ(query(db, "select r.name, p.name from role_pam x join role r on r.id = x.role join pam p on "
                            "p.id = x.pam order by 1, 2;"),
                  "admin|pam-sshd\n");
        EXPECT_EQ(query(db, "select r.name, c.name from role_cmd x join role r on r.id = x.role join command c on "
                            "c.id = x.cmd order by 1, 2;"),
                  "admin|ls\nnight|vi\n");

        // The untyped members each by their own kind; role-off is no role.
        EXPECT_EQ(query(db, "select r.name, principal_type, principal, ifnull(start, 'NULL'), ifnull(end, 'NULL'), "
                            "ifnull(computer_role, 'NULL') from assignment a join role r on r.id = a.role "
                            "order by principal_type, principal;"),
                  "admin|g|" + staffSid + "|NULL|NULL|NULL\nadmin|u|cn=vx-u1,ou=vexo," + base + "|NULL|NULL|NULL\n");
        EXPECT_EQ(RecordCapture::count("missing role CN=role-off,"), 1u);
    });
}

TEST(KqLoaderPeer, TextStoreRows)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string base = toLower(domainToDN(lab.domain()));
    std::vector<std::string> staffMembers;
    {
        // The group's members come from the separate tool, so the expectation does not depend on
        // the code under test. They are lower-cased and sorted to match the form and the order in
        // which the member query answers.
        std::istringstream lines(azstore(lab, {"members", "vx-staff"}).output);
        for (std::string line; std::getline(lines, line);)
            staffMembers.push_back(toLower(line));
        std::sort(staffMembers.begin(), staffMembers.end());
    }
    // Without this check an empty answer from the tool would quietly shorten the expected member
    // list.
    ASSERT_EQ(staffMembers.size(), 2u);
    loaderSandbox().run([&] {
        freshNetworkState();
        KqSession session(lab);
        const std::string staffSid = session.binding
                                         ->fetch("CN=vx-staff,OU=vexo," + domainToDN(lab.domain()),
                                                 GroupObjectHelper::attrList(), "(objectclass=*)", 0x7, false)
                                         .getSID()
                                         .toString();
        RecordCapture records("sam.loader");
        const std::string db = "/tmp/kq.cache.new";
        loadZone(zoneDN(lab, "zh"), 2, db);

        EXPECT_EQ(query(db, "select name, printf('%08X', operation), cmd, elevo_runas, path from command;"),
                  "ls/zh|05000001|/bin/ls|root:wheel|/bin\n");
        EXPECT_EQ(query(db, "select name, application from pam;"), "pam-sshd/zh|sshd\n");
        EXPECT_EQ(query(db, "select name, case when timebox is null then 'NULL' else hex(timebox) end, sysrights, ifnull(rsh, 'NULL'), "
                            "allowlocaluser, visible from role order by name;"),
                  "admin/zh|NULL|0|admin/zh|0|1\n"
                  "night/zh|" + kNightBox + "|0|night/zh|0|1\n"
                  "shell/zh|NULL|8|NULL|1|0\n");
        // One role with unreadable data is left out with a record, and the load goes on: the three
        // other roles are in the table above.
        EXPECT_EQ(RecordCapture::count("Unable to load role 'role-bad/zh' due to parse error: bad app data"), 1u);

        const std::string u1 = "cn=vx-u1,ou=vexo," + base;
        const std::string u2 = "cn=vx-u2,ou=vexo," + base;
        const std::string u3 = "cn=vx-u3,ou=vexo," + base;
        // An assignment row exists for each pair of role and principal, so vx-u2 has three rows,
        // each with the same start and end. Kinds # and % hold a local user and a local group by
        // name. SQLite sorts the kinds by byte value, which puts # and % before the letters.
        EXPECT_EQ(query(db, "select r.name, principal_type, principal, ifnull(start, 'NULL'), ifnull(end, 'NULL') "
                            "from assignment a join role r on r.id = a.role order by principal_type, principal, "
                            "r.name;"),
                  "admin/zh|#|alice|NULL|NULL\n"
                  "admin/zh|%|staff|NULL|NULL\n"
                  "admin/zh|a||NULL|NULL\n"
                  "shell/zh|a||NULL|NULL\n"
                  "admin/zh|g|" + staffSid + "|NULL|NULL\n"
                  "shell/zh|g|" + staffSid + "|NULL|NULL\n"
                  "admin/zh|u|cn=s-1-5-11|NULL|NULL\n"
                  "admin/zh|u|" + u1 + "|NULL|NULL\n"
                  "admin/zh|u|" + u2 + "|1700000000|1800000000\n"
                  "night/zh|u|" + u2 + "|1700000000|1800000000\n"
                  "shell/zh|u|" + u2 + "|1700000000|1800000000\n"
                  "shell/zh|u|" + u3 + "|NULL|NULL\n"
                  "shell/zh|x||NULL|NULL\n");
        // Each assignment refused below costs one record and nothing else; the valid ones beside
        // it are in the rows above.
        EXPECT_EQ(RecordCapture::count("Ignore the role-assignment on the AD group with format of local group: vx-staff"),
                  1u);
        EXPECT_EQ(RecordCapture::count("Unable to load role assignment 'CN=asg-local-bad,"), 1u);
        EXPECT_EQ(RecordCapture::count("Invalid local user/group format: bob"), 1u);
        // asg-missing names only role-off and role-bad, neither loaded.
        EXPECT_EQ(RecordCapture::count("missing role CN=role-bad,"), 1u);

        std::string expectedMembers;
        for (const std::string& member : staffMembers)
            expectedMembers += member + "|" + staffSid + "\n";
        // From the seeded line "staff:x:50:ann,bob": the group's id gives the member "#50", and
        // the two listed names give one row each. "#" sorts before the letters, so that row comes
        // first.
        expectedMembers += "#50|staff\nann|staff\nbob|staff\n";
        // The comparison with 'staff' yields 0 or 1, so the directory group's rows, keyed by SID,
        // come before the local group's whatever the SID is.
        EXPECT_EQ(query(db, "select user, \"group\" from member order by \"group\" = 'staff', user;"),
                  expectedMembers);
        EXPECT_NE(query(db, "select count(*) from user_info;"), "0\n");
    });
}

}  // namespace
}  // namespace vexo::test
