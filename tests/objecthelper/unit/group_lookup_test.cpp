// The group helper's lookup by AD name: canonical names by their form, other
// names as account names through the agent's search by attribute.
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
    EXPECT_FALSE(GroupObjectHelper::findGroupByName("staff", 7));
    const ADObject canonical = GroupObjectHelper::findGroupByName("vexo.test/Groups/staff", 7);
    EXPECT_TRUE(canonical);
    EXPECT_TRUE(canonical.attributes().empty());
}

TEST(GroupLookupByName, APlainNameIsSearchedAsAGroupAccount)
{
    TestHelperAgent agent(nullptr);
    agent.bindings["VEXO.TEST"] = nullptr;
    ADObject staff("CN=staff,CN=Groups,DC=vexo,DC=test");
    staff["sAMAccountName"].add(std::string("staff"));
    agent.byAttr["staff"] = staff;
    // Without 0x1 the index is not asked: the directory is.
    EXPECT_EQ(GroupObjectHelper::findGroupByName("staff", 6), staff);
    EXPECT_FALSE(GroupObjectHelper::findGroupByName("nobody", 6));
    ASSERT_EQ(agent.attrSearches.size(), 2U);
    EXPECT_EQ(agent.attrSearches[0].what, "Group:sAMAccountName=staff");
    EXPECT_EQ(agent.attrSearches[1].what, "Group:sAMAccountName=nobody");
    EXPECT_TRUE(agent.namesAsked.empty());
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
        const ADObject found = GroupObjectHelper::findGroupByName(row.name, 7);
        ASSERT_TRUE(found) << row.name;
        EXPECT_TRUE(found.attributes().empty()) << row.name;
        EXPECT_EQ(RecordCapture::count(row.line), 1U) << row.name;
    }
    EXPECT_TRUE(agent.namesAsked.empty());
    EXPECT_TRUE(agent.attrSearches.empty());
}

}  // namespace
}  // namespace vexo::test
