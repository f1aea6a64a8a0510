// The group helper's lookup by AD name: canonical names by their form, other
// names through the agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

TEST(GroupLookupByName, WithoutAnAgentNothingIsFound)
{
    EXPECT_FALSE(GroupObjectHelper::instance().findGroupByName("staff", 7));
    const ADObject canonical = GroupObjectHelper::instance().findGroupByName("vexo.test/Groups/staff", 7);
    EXPECT_TRUE(canonical);
    EXPECT_TRUE(canonical.attributes().empty());
}

TEST(GroupLookupByName, APlainNameGoesToTheAgentAsAGroup)
{
    TestHelperAgent agent(nullptr);
    ADObject staff("CN=staff,CN=Groups,DC=vexo,DC=test");
    staff["sAMAccountName"].add(std::string("staff"));
    agent.objectsByName["VEXO\\staff"] = staff;
    EXPECT_EQ(GroupObjectHelper::instance().findGroupByName("VEXO\\staff", 7), staff);
    EXPECT_FALSE(GroupObjectHelper::instance().findGroupByName("nobody@vexo.test", 7));
    EXPECT_EQ(agent.namesAsked, (std::vector<std::string>{"Group:VEXO\\staff", "Group:nobody@vexo.test"}));
}

TEST(GroupLookupByName, CanonicalNamesOfTheWrongFormFindAnEmptyObject)
{
    TestHelperAgent agent(nullptr);
    struct Row {
        const char* name;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"abc/def", "'abc/def' is not a canonical name"},
        {"/a.b", "'/a.b' is not a canonical name"},
        {"a/b.c", "'a/b.c' is not a canonical name (2)"},
    };
    for (const Row& row : rows) {
        RecordCapture capture("base.objecthelper");
        const ADObject found = GroupObjectHelper::instance().findGroupByName(row.name, 7);
        ASSERT_TRUE(found) << row.name;
        EXPECT_TRUE(found.attributes().empty()) << row.name;
        EXPECT_EQ(RecordCapture::count(row.line), 1U) << row.name;
    }
    EXPECT_TRUE(agent.namesAsked.empty());
}

}  // namespace
}  // namespace vexo::test
