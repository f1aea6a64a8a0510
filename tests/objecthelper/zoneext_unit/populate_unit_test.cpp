// The zone cache population: the assigned users in batches that never mix
// domains, users of other forests by SID, each level's user profiles with
// the filter the assignments call for, the shutting-down stop; and the
// classic zone's nothing.
#include <gtest/gtest.h>

#include <string>

#include "discovery/netstate.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/level_schema.h"
#include "tests/objecthelper/doubles/scripted_access.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

std::string dnOf(int index, const std::string& domain)
{
    char name[16];
    std::snprintf(name, sizeof name, "u%03d", index);
    return std::string("CN=") + name + ",CN=Users," + domain;
}

// Levels 0-2 with schemas recording their population.
void threeLevels(bool hierarchical)
{
    setLevels({std::make_shared<LevelSchema>(0), std::make_shared<LevelSchema>(1), std::make_shared<LevelSchema>(2)},
              hierarchical);
    levelCalls().clear();
}

void inChild(const std::function<void(TestHelperAgent&)>& body)
{
    runInChild([&] {
        Props().put("kset.files.disabled", "true");
        TestHelperAgent agent(nullptr);
        body(agent);
    });
}

TEST(ZonePopulation, ClassicZoneDoesNothing)
{
    inChild([](TestHelperAgent&) {
        threeLevels(false);
        scriptedStore().assignedUsers = {dnOf(1, "DC=vexo,DC=test")};
        RecordCapture capture("base.zonehier");
        ZoneHierarchy::instance().populateCache();
        EXPECT_TRUE(levelCalls().empty());
        EXPECT_EQ(capture.count("Loading user assignments"), 0U);
        EXPECT_FALSE(ZoneHierarchy::instance().populateLocalAccounts(false));
    });
}

TEST(ZonePopulation, BatchesOfOneDomain)
{
    struct Row {
        const char* what;
        std::vector<std::string> dns;
        const char* batchSize;  // "agentrix.fetch.object.count"; null: default
        std::vector<std::string> warnings;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i)
        many.push_back(dnOf(i, "DC=vexo,DC=test"));
    const Row rows[] = {
        {"250 of one domain", many, nullptr,
         {"Cannot get 100 user assignments to domain VEXO.TEST", "Cannot get 100 user assignments to domain VEXO.TEST",
          "Cannot get 50 user assignments to domain VEXO.TEST"}},
        {"two domains interleaved", {dnOf(1, "DC=a,DC=test"), dnOf(2, "DC=b,DC=test"), dnOf(3, "DC=a,DC=test")},
         "10",
         {"Cannot get 1 user assignments to domain A.TEST", "Cannot get 1 user assignments to domain B.TEST",
          "Cannot get 1 user assignments to domain A.TEST"}},
    };
    for (const Row& row : rows) {
        inChild([&](TestHelperAgent&) {
            threeLevels(true);
            if (row.batchSize != nullptr)
                Props().put("agentrix.fetch.object.count", row.batchSize);
            scriptedStore().assignedUsers = std::set<std::string>(row.dns.begin(), row.dns.end());
            RecordCapture capture("base.zonehier");
            ZoneHierarchy::instance().populateCache();
            std::vector<std::string> warnings;
            for (const std::string& line : RecordCapture::matching("Cannot get "))
                warnings.push_back(line.substr(line.find("Cannot get ")));
            EXPECT_EQ(warnings, row.warnings) << row.what;
            EXPECT_EQ(RecordCapture::count("WARN  base.zonehier Cannot get "), row.warnings.size()) << row.what;
        });
    }
}

TEST(ZonePopulation, OtherForestUsersBySid)
{
    inChild([](TestHelperAgent& agent) {
        threeLevels(true);
        agent.foreignSids = {"S-1-5-21-7-7-7-1200"};
        scriptedStore().assignedUsers = {"CN=S-1-5-21-7-7-7-1200", "CN=S-1-5-21-1-2-3-1300"};
        RecordCapture capture("base.zonehier");
        ZoneHierarchy::instance().populateCache();
        EXPECT_EQ(agent.sidsFound, std::vector<std::string>{"S-1-5-21-7-7-7-1200"}) << "own forest skipped";
        EXPECT_EQ(capture.count("trying fetch by sid s-1-5-21-7-7-7-1200"), 1U);
        EXPECT_FALSE(NetworkState::threadContext().inBulkFetch) << "cleared";
    });
}

TEST(ZonePopulation, LevelFilterByAssignments)
{
    struct Row {
        bool everyone;
        bool anyUser;
        const char* filter;
    };
    for (const Row row : {Row{false, false, "(keywords=altGuid:*)"}, Row{true, false, ""}, Row{false, true, ""}}) {
        inChild([&](TestHelperAgent&) {
            threeLevels(true);
            if (row.everyone)
                scriptedStore().everyone = {"everyone"};
            scriptedStore().anyUser = row.anyUser;
            ZoneHierarchy::instance().populateCache();
            const std::string term = row.filter;
            EXPECT_EQ(levelCalls(), (std::vector<std::string>{"populate 0 0 " + term, "populate 1 0 " + term,
                                                              "populate 2 0 " + term}));
        });
    }
}

TEST(ZonePopulation, ShuttingDownStops)
{
    inChild([](TestHelperAgent& agent) {
        threeLevels(true);
        agent.shuttingDown = true;
        scriptedStore().assignedUsers = {dnOf(1, "DC=vexo,DC=test")};
        try {
            ZoneHierarchy::instance().populateCache();
            ADD_FAILURE() << "no stop";
        } catch (const SystemException& error) {
            EXPECT_STREQ(error.what(), "shutting down");
        }
        EXPECT_FALSE(NetworkState::threadContext().inBulkFetch) << "cleared on the way out";
        EXPECT_TRUE(levelCalls().empty());
    });
}

}  // namespace
}  // namespace vexo::test
