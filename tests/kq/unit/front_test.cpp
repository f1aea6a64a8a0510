// The reader front and the background reload without a directory or a
// store file: the availability test's table, the information block, the
// scheduling of background reloads, the computer-role pieces that need no
// directory (the algorithm key, the joined lists, the filter of algorithm 0).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kq/samloader.h"
#include "kq/samloader_background.h"
#include "kq/samloader_marker.h"
#include "kq/samreader.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/timequeue.h"
#include "wire/sid.h"
#include "tests/kq/kq_test_support.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/queue_probe.h"

namespace vexo {
namespace {

using test::RecordCapture;

// A private settings directory, a classic zone and "kq.enabled" unset.
class KqFront : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings are remembered once read, so the cache is emptied before the directory changes;
        // a value from the directory before would otherwise be served again.
        clearSettingsCache();
        chgDataDir(m_dir.path() + "/");
        // The zone flag, the properties and the store test's answer are shared by the whole
        // process. Each test starts from known values, whatever ran before it.
        ZoneHierarchy::instance().hierarchical = false;
        Props().put("kq.enabled", "");
        sam::resetStoreTestAnswer();
    }
    void TearDown() override
    {
        clearSettingsCache();
        ZoneHierarchy::instance().hierarchical = false;
        Props().put("kq.enabled", "");
        Props().put("agentrix.kq.load.computerrole.algorithm", "");
        // False asks only for a queue that exists already, so the pointer can be null. Leftover
        // tasks are dropped here, or they would count in a later test.
        if (TimeQueue* queue = getTimeQueue(sam::kBackgroundQueue, false, 0))
            while (!queue->isEmpty())
                queue->dropLast();
    }
    // Writes one setting as its own file and empties the cache, so the next read sees the new
    // value.
    void setting(const std::string& name, const std::string& value)
    {
        test::writeFile(m_dir.file("kset." + name), value + "\n");
        clearSettingsCache();
    }

    test::ScratchDir m_dir;
};

// The checks run in a fixed order and the first that decides ends the matter: a hierarchical zone
// wins over schema and key, then the schema is looked at, and the key only after that.
TEST_F(KqFront, EnabledByZoneSchemaAndKey)
{
    struct Row {
        bool hierarchical;
        const char* schema;  // null: no setting
        const char* key;
        bool enabled;
        // A text that only the deciding check records, so a row passes for the right reason and
        // not just with the right answer.
        const char* record;
    };
    // In a classic zone the store test cannot be made here (no zone name):
    // before any completed test the answer is whether the store file
    // exists, and the unit tests run without one.
    const Row rows[] = {
        {true, "NULL_AUTO", "no", true, "Checking Ostravin Enabled status"},
        {true, nullptr, "0", true, "Checking Ostravin Enabled status"},
        {false, "NULL_AUTO", "", false, "Ostravin is not enabled in Auto Zone."},
        {false, nullptr, "", false, "Cannot find KIV schema type. Make sure machine is properly joined. Error: "},
        {false, "KIVSCHEMA", "NO", false, "Ostravin disabled in config file"},
        {false, "KIVSCHEMA", "0", false, "Ostravin disabled in config file"},
        {false, "KIVSCHEMA", "False", false, "Ostravin disabled in config file"},
        {false, "KIVSCHEMA", "maybe", false, "Checking Ostravin Enabled status"},
        {false, "KIVSCHEMA", "", false, "Checking Ostravin Enabled status"},
    };
    RecordCapture records("kq.interface");
    for (const Row& row : rows) {
        ZoneHierarchy::instance().hierarchical = row.hierarchical;
        // The schema file of the row before would still be there, so it is removed and the cache
        // emptied; otherwise a row with a null schema would see the old one.
        std::remove(m_dir.file("kset.schema").c_str());
        clearSettingsCache();
        if (row.schema != nullptr)
            setting("schema", row.schema);
        Props().put("kq.enabled", row.key);
        // Discards what was recorded so far, so the count of 1 below belongs to this row alone.
        RecordCapture::take();
        EXPECT_EQ(sam::Enabled(), row.enabled) << row.record << " " << row.key;
        EXPECT_EQ(RecordCapture::matching(row.record).size(), 1u) << row.record;
        // An empty or unknown word does not switch anything off: the check goes on to the store
        // test, and that is what answers false here.
        if (std::string(row.key) == "maybe" || std::string(row.key).empty()) {
            EXPECT_EQ(RecordCapture::count("Ostravin disabled"), 0u) << row.key;
        }
    }
    EXPECT_EQ(sam::lastStoreTestAnswer(), -1) << "no test was completed";
}

TEST_F(KqFront, QueriesAnswerNeutrallyWhenNotEnabled)
{
    // In a classic zone this schema alone makes Enabled answer false, so each query below has to
    // return before it needs a reader.
    setting("schema", "NULL_AUTO");
    ADObject user;
    user["_dn"] = "CN=u,DC=vexo,DC=test";
    // Starts at 7 and true rather than 0 and false, so a query that wrote neutral values into them
    // would be noticed.
    uint32_t rights = 7;
    bool visible = true;
    EXPECT_FALSE(sam::IsSandBoxed(user, false));
    EXPECT_EQ(sam::NextCutoff(user, false), 0);
    EXPECT_FALSE(sam::GetSysRights(user, rights, visible, false));
    EXPECT_EQ(rights, 7u) << "out-parameters keep what they held";
    EXPECT_TRUE(visible);
    EXPECT_FALSE(sam::PamAppOk(user, "sshd", false));
    // The list is there even when nothing is enabled, so a caller can use it without a null check.
    auto roles = sam::GetRolesForUser(user);
    ASSERT_TRUE(roles);
    EXPECT_TRUE(roles->empty()) << "no header entry";
    int64_t time = 5;
    EXPECT_FALSE(sam::GetDBTime(time));
    EXPECT_EQ(time, 5);
    std::set<std::string> groups{"kept"}, users, everyone;
    bool anyUser = false;
    sam::GetAssignments(groups, users, everyone, anyUser, false);
    EXPECT_EQ(groups, std::set<std::string>{"kept"});
    EXPECT_EQ(sam::SamReader::PoolSize(), 0u) << "no reader was made";
}

TEST_F(KqFront, StoreInfoBlock)
{
    setting("schema", "NULL_AUTO");
    // The block is compared as one text, so its spacing and line ends count as well as its words.
    EXPECT_EQ(sam::GetStoreInfo(),
              "================= Permora Info =====================================================\n"
              "  Database: /var/tolvenor/kq.cache\n"
              "  Cached connections: 0\n"
              "  Active ZAGs\n");
}

TEST_F(KqFront, ScheduleBackgroundReload)
{
    RecordCapture records("sam.loader.marker");
    sam::ScheduleBGRefresh("ADAgent:onConnect", 0, false, 0);
    EXPECT_EQ(RecordCapture::count("schedule background kq"), 0u) << "no queue, nothing made";

    // The probe stands in as the background queue for this test; the check below makes sure that
    // the scheduler will find it under that name.
    test::QueueProbe probe(sam::kBackgroundQueue);
    TimeQueue* queue = getTimeQueue(sam::kBackgroundQueue, false, 0);
    ASSERT_EQ(queue, &probe);
    sam::ScheduleBGRefresh("ADAgent:onConnect", 0, false, 0);
    // Same name and flags give the same ID, so the queue still holds one task, though each call
    // leaves its own record.
    sam::ScheduleBGRefresh("ADAgent:onConnect", 0, false, 0);
    EXPECT_EQ(queue->size(), 1u) << "the second replaces the first";
    EXPECT_EQ(RecordCapture::count("schedule background kq reload"), 2u);
    // The force flag is part of the ID, so this task stands beside the first instead of replacing
    // it.
    sam::ScheduleBGRefresh("ADAgent:onConnect", 0, true, 1);
    EXPECT_EQ(queue->size(), 2u) << "another id";
    EXPECT_EQ(RecordCapture::count("schedule background kq force reload"), 1u);

    // The third argument is the force flag and the fourth reloadFromAD; both appear in the ID as 0
    // or 1 after the name.
    sam::CacheReload task("ADAgent:onConnect", 0, false, false);
    EXPECT_EQ(task.getID(), "kqCacheReload: ADAgent:onConnect force:0 reloadFromAD:0");
    EXPECT_TRUE(task.isDeDupable());
    EXPECT_FALSE(task.isPeriodic());
    EXPECT_FALSE(task.keepQueuedItem(0));
    EXPECT_EQ(sam::CacheReload("SamLoader:DeleteCache", 0, true, false).getID(),
              "kqCacheReload: SamLoader:DeleteCache force:1 reloadFromAD:0");
}


TEST_F(KqFront, ComputerRoleAlgorithmKey)
{
    // An empty text or a number outside 0 to 2 gives the default 2. A text that is no number reads
    // as 0 and so selects algorithm 0, not the default, and a hexadecimal 0x1 is read as 1.
    const std::map<std::string, int> rows = {
        {"", 2}, {"0", 0}, {"1", 1}, {"2", 2}, {"7", 2}, {"x", 0}, {"0x1", 1},
    };
    for (const auto& [text, algorithm] : rows) {
        Props().put("agentrix.kq.load.computerrole.algorithm", text);
        EXPECT_EQ(sam::computerRoleAlgorithm(), algorithm) << "'" << text << "'";
    }
}

TEST_F(KqFront, JoinStrings)
{
    EXPECT_EQ(sam::joinStrings({}, ","), "");
    EXPECT_EQ(sam::joinStrings({"a"}, ","), "a");
    // An empty last element still gets its separator, so the text ends in a comma.
    EXPECT_EQ(sam::joinStrings({"S-1-5-21-1", "S-1-5-21-2", ""}, ","), "S-1-5-21-1,S-1-5-21-2,");
    EXPECT_EQ(sam::joinStrings({"x", "y"}, ", "), "x, y");
}

TEST_F(KqFront, ScopeFilterOfAlgorithmZeroAsksNothing)
{
    ADObject computer;
    std::map<std::string, std::string> names;
    // Algorithm 0 restricts nothing to groups: the filter names only the object class, and the map
    // of names is not filled.
    EXPECT_EQ(sam::computerRoleScopeFilter(computer, 7, 0, names), "(objectClass=msDS-AzScope)");
    EXPECT_TRUE(names.empty());
}



// Groups by SID for the scope filter; the membership is the computer's own
// list (the look-up of groups is switched off).
class GroupsBySid : public test::TestHelperAgent {
public:
    GroupsBySid() : TestHelperAgent(nullptr) {}
    // The answer for an unknown SID is an object without an implementation behind it, which is how
    // not found is told; the last row of the test below depends on it.
    ADObject find(const SID& sid, const char* const*, const CacheOps&) override
    {
        const auto found = groups.find(sid.toString());
        return found != groups.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    // The SID must be spelt as SID::toString writes it, because find looks it up by that text. The
    // domain of the group is taken from the DC parts of _dn, here VEXO.TEST.
    void add(const std::string& sid, const std::string& name)
    {
        ADObject group;
        group["sAMAccountName"] = name;
        group["_dn"] = "CN=" + name + ",OU=Groups,DC=vexo,DC=test";
        groups[sid] = group;
    }
    std::map<std::string, ADObject> groups;
};

TEST_F(KqFront, ScopeFilterByAlgorithmAndGroupCount)
{
    // With the look-up off, _groupSidList on the computer object decides which groups are asked
    // for.
    Props().put("agentrix.get.group.membership", "false");
    GroupsBySid agent;
    agent.add("S-1-5-21-1-2-3-1101", "CRG(1)");
    agent.add("S-1-5-21-1-2-3-1102", "crg2");
    const std::string scope = "(objectClass=msDS-AzScope)";
    // The names escaped for the filter, the domain as dnToDomain gives it.
    const std::string one = "(msDS-AzApplicationData=group=CRG\\(1\\)@VEXO.TEST)";
    const std::string two = "(msDS-AzApplicationData=group=crg2@VEXO.TEST)";
    struct Row {
        std::vector<std::string> sids;
        int algorithm;
        std::string filter;
        size_t names;
    };
    // Algorithm 1 only collects the names; algorithm 2 also puts them into the filter. One group
    // is joined directly with the class, two are first put into an inner or. An unknown SID adds
    // no name, and the filter falls back to the bare class.
    const Row rows[] = {
        {{"S-1-5-21-1-2-3-1101"}, 0, scope, 0},
        {{"S-1-5-21-1-2-3-1101"}, 1, scope, 1},
        {{"S-1-5-21-1-2-3-1101"}, 2, "(&" + scope + one + ")", 1},
        {{"S-1-5-21-1-2-3-1101", "S-1-5-21-1-2-3-1102"}, 1, scope, 2},
        {{"S-1-5-21-1-2-3-1101", "S-1-5-21-1-2-3-1102"}, 2, "(&" + scope + "(|" + one + two + "))", 2},
        {{"S-1-5-21-1-2-3-1199"}, 2, scope, 0},
    };
    for (const Row& row : rows) {
        // A new object for each row, since add would otherwise pile the SIDs of one row on those
        // of the row before.
        ADObject computer;
        computer["_objectCategory"] = std::string("Computer");
        computer["_dn"] = std::string("CN=host,OU=Computers,DC=vexo,DC=test");
        for (const std::string& sid : row.sids)
            computer["_groupSidList"].add(sid);
        std::map<std::string, std::string> names;
        EXPECT_EQ(sam::computerRoleScopeFilter(computer, 7, row.algorithm, names), row.filter)
            << row.algorithm << " " << row.sids.size();
        EXPECT_EQ(names.size(), row.names);
        // The key is the plain lower-cased name, while the filter keeps the case and escapes the
        // brackets. The size is tested first because the index operator would add an empty entry
        // to an empty map.
        if (row.names > 0) {
            EXPECT_EQ(names["crg(1)@vexo.test"], "S-1-5-21-1-2-3-1101") << "lower-cased keys";
        }
    }
    // TearDown does not reset this key, so the test puts it back itself.
    Props().put("agentrix.get.group.membership", "");
}

}  // namespace
}  // namespace vexo
