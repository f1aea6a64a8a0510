// Whether a user belongs to one of the named groups: by Unix, Windows or
// either name, the GID rule before the SID list, and a membership override
// that rejects a member. The user's membership list is taken as it stands
// (its computation is switched off here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/user_group_validation.h"
#include "tests/objecthelper/lookup_unit/lookup_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

const char* const kStaffSid = "S-1-5-21-1-2-3-2001";
const char* const kSalesSid = "S-1-5-21-1-2-3-2002";

class UserGroupValidation : public ::testing::Test {
protected:
    UserGroupValidation()
    {
        scope.agent.domain = "vexo.test";
        scope.agent.bindings["vexo.test"] = &scope.binding;
        staff = group("staff", kStaffSid, "5000");
        sales = group("sales", kSalesSid, "5001");
        scope.schema->byName["staff"] = staff;
        scope.schema->byName["sales"] = sales;
        scope.agent.byAttr["StaffWin"] = staff;
    }
    static ADObject group(const char* name, const char* sid, const char* gid)
    {
        ADObject object(std::string("CN=") + name + ",CN=Groups,DC=vexo,DC=test");
        object["_objectCategory"] = "Group";
        object["_UnixName"] = name;
        object["_Gid"] = gid;
        object.setSID(sid);
        return object;
    }
    static ADObject user(const char* gid)
    {
        ADObject object("CN=ann,CN=Users,DC=vexo,DC=test");
        object["_objectCategory"] = "Person";
        object["sAMAccountName"] = "ann";
        object["_UnixName"] = "ann";
        object["_Gid"] = gid;
        object["_groupSidList"] = ADValues{kStaffSid};
        return object;
    }
    static bool member(ADObject& object, const std::vector<std::string>& groups, int kind)
    {
        CacheOps ops = 0;
        return validateUserGroup(object, groups, kind, ops);
    }

    ScopedKey noComputation{"agentrix.get.group.membership", "false"};
    LookupScope scope;
    ADObject staff;
    ADObject sales;
};

TEST_F(UserGroupValidation, KindsOfNames)
{
    struct Row {
        const char* what;
        std::vector<std::string> groups;
        int kind;
        bool member;
    };
    const std::vector<Row> rows = {
        {"Unix name", {"staff"}, GROUP_NAMES_UNIX, true},
        {"Windows name", {"StaffWin"}, GROUP_NAMES_WINDOWS, true},
        {"either: the Unix name", {"staff"}, GROUP_NAMES_EITHER, true},
        {"a Unix name is no Windows name", {"staff"}, GROUP_NAMES_WINDOWS, false},
        {"kind 3 finds no group", {"staff"}, 3, false},
        {"a group the user is not in", {"sales"}, GROUP_NAMES_UNIX, false},
        {"the second name matches", {"sales", "staff"}, GROUP_NAMES_UNIX, true},
        {"an unknown group", {"nobody"}, GROUP_NAMES_UNIX, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ADObject ann = user("100");
        EXPECT_EQ(member(ann, row.groups, row.kind), row.member);
    }
}

TEST_F(UserGroupValidation, GidBeforeOverrides)
{
    RecordCapture capture("base.aduser");
    // The primary GID makes a member without the SID.
    ADObject byGid = user("5001");
    EXPECT_TRUE(member(byGid, {"sales"}, GROUP_NAMES_UNIX));
    EXPECT_EQ(RecordCapture::count("ann is a member one of the group sales by its GID"), 1u);
    CacheOps ops = 0;
    EXPECT_FALSE(internalValidateUserGroup(byGid, {"sales"}, GROUP_NAMES_UNIX, true, ops));

    // An overridden member list without the user rejects the SID member,
    // for Unix names only; the GID still admits.
    staff["_MembershipOver"] = "TRUE";
    staff["_Members"] = ADValues{"bob", "carol"};
    ADObject ann = user("100");
    EXPECT_FALSE(member(ann, {"staff"}, GROUP_NAMES_UNIX));
    EXPECT_EQ(RecordCapture::count(
                  "Although ann is a member of group staff, it was rejected because of group overrides "),
              1u);
    EXPECT_TRUE(member(ann, {"StaffWin"}, GROUP_NAMES_WINDOWS));
    ADObject sameGid = user("5000");
    EXPECT_TRUE(member(sameGid, {"staff"}, GROUP_NAMES_UNIX));
    staff["_Members"] = ADValues{"ann", "bob"};
    EXPECT_TRUE(member(ann, {"staff"}, GROUP_NAMES_UNIX));
    // The GID rule skipped, then the override.
    EXPECT_EQ(RecordCapture::count("ann is NOT a member one of the group(s)"), 2u);
    EXPECT_EQ(RecordCapture::count("Validating ann is member one of the unix group(s) staff"), 3u);
}

}  // namespace
}  // namespace vexo::test
