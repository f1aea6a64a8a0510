// The PAM allow and deny lists, group membership from cached groups before
// the directory, and a uid's user name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/host_access.h"
#include "objecthelper/nss_utils.h"
#include "runtime/local_accounts.h"
#include "tests/objecthelper/unit/override_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/runtime/unit/temp_dir.h"

namespace vexo::test {
namespace {

// The four PAM lists for a scope.
struct PamLists {
    PamLists(const char* allowUsers, const char* allowGroups, const char* denyUsers, const char* denyGroups)
        : allowUsers("pam.allow.users", allowUsers), allowGroups("pam.allow.groups", allowGroups),
          denyUsers("pam.deny.users", denyUsers), denyGroups("pam.deny.groups", denyGroups)
    {
    }
    ScopedKey allowUsers;
    ScopedKey allowGroups;
    ScopedKey denyUsers;
    ScopedKey denyGroups;
};

// The directory validations made so far ("base.aduser" captured).
std::vector<std::string> validations() { return RecordCapture::matching("is member one of the"); }

TEST(PamRulesNameList, ExactNamesAndKerberosForms)
{
    struct Row {
        ValueList list;
        const char* name;
        bool found;
    };
    const std::vector<Row> rows = {
        {{}, "alice", false},
        {{"alice"}, "alice", true},
        {{"Alice"}, "alice", false},
        {{"alice@vexolab.test"}, "x", true},
        {{"Alice@vexolab.test"}, "x", false},
        {{"alice@VEXOLAB.TEST"}, "x", true},
        {{"bob", "alice@vexolab.test@x"}, "x", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isUserInNameList(row.list, row.name, "alice@VEXOLAB.TEST"), row.found)
            << (row.list.empty() ? "" : row.list.back());
}

TEST(PamRulesAllowed, Lists)
{
    OverrideWorld world;
    world.group("blocked", "7000", {"carol"});
    world.group("admins", "7001", {"alice", "bob"});
    struct Row {
        const char* what;
        const char* lists[4];
        const char* user;
        const char* gid;
        bool allowed;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"all empty", {"", "", "", ""}, "svc1", "100", true, nullptr},
        {"allowed by name, deny ignored", {"svc1", "", "svc1", ""}, "svc1", "100", true, nullptr},
        {"not allowed",
         {"svc1", "", "svc1", ""},
         "svc2",
         "100",
         false,
         "User [name:svc2, upn:svc2@VEXO.TEST] is not a member of pam.allow.users or pam.allow.groups. User "
         "rejected."},
        {"allowed by group",
         {"", "admins", "", ""},
         "bob",
         "100",
         true,
         "User [name:bob, upn:bob@VEXO.TEST] is a member of pam.allow.groups. User allowed."},
        {"allowed by a Kerberos form", {"bob@vexo.test", "", "", ""}, "bob", "100", true, nullptr},
        {"denied by name",
         {"", "", "svc1", ""},
         "svc1",
         "100",
         false,
         "User [name:svc1, upn:svc1@VEXO.TEST] is a member of pam.deny.users. User rejected."},
        {"denied by primary gid",
         {"", "", "", "blocked"},
         "dave",
         "7000",
         false,
         "User [name:dave, upn:dave@VEXO.TEST] is a member of pam.deny.groups. User rejected."},
        {"denied by members", {"", "", "", "blocked"}, "carol", "100", false, "is a member of pam.deny.groups"},
        {"a non-member", {"", "", "", "blocked"}, "erin", "100", true, nullptr},
        {"a deny group not found", {"", "", "", "nosuch"}, "erin", "100", true, "Group not found: nosuch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordCapture capture("daemon.nss_utils");
        PamLists lists(row.lists[0], row.lists[1], row.lists[2], row.lists[3]);
        ADObject user = OverrideWorld::user(row.user, row.gid);
        const size_t before = world.schema->questions.size();
        EXPECT_EQ(IsUserAllowed(user), row.allowed);
        if (row.text != nullptr) {
            EXPECT_EQ(RecordCapture::count(row.text), 1u);
        }
        if (std::string(row.what) == "all empty" || std::string(row.what).find("by name") != std::string::npos) {
            EXPECT_EQ(world.schema->questions.size(), before);
        }
    }
}

TEST(PamRulesAllowed, AFailingTestRejects)
{
    OverrideWorld world;
    world.group("blocked", "7000");
    PamLists lists("", "", "", "blocked");
    RecordCapture capture("daemon.nss_utils");
    world.agent.attrFailure = "server down";
    ADObject user = OverrideWorld::user("erin");
    {
        PamLists elsewhere("", "", "", "elsewhere");
        EXPECT_FALSE(IsUserAllowed(user));
    }
    world.agent.attrFailure.clear();
    EXPECT_EQ(RecordCapture::count("server down caught while validating user group"), 1u);
}

TEST(PamRulesMembership, CheapTestsFirst)
{
    OverrideWorld world;
    RecordCapture capture("base.aduser");
    ADObject over = world.group("over", "7000", {"bob"});
    over["_MembershipOver"] = "TRUE";
    over["_MembersOvrd"] = ADValues{"ann"};
    ADObject ovrd = world.group("ovrd", "7001", {"bob"});
    ovrd["_MembersOvrd"] = ADValues{"ann", "zed"};
    ADObject renum = world.group("renum", "7002", {});
    renum["_OverriddenId"] = "100";
    world.group("nolist1", "7003", {}, false);
    world.group("nolist2", "7004", {}, false);
    ADObject negative = world.group("negative", "100");
    negative["_negativeResponse"] = "TRUE";
    ADObject ann = OverrideWorld::user("ann", "100");

    // The override list is final: no second list, no directory.
    EXPECT_FALSE(IsUserInGroup({"over"}, ann, GROUP_NAMES_EITHER, false));
    EXPECT_TRUE(validations().empty());
    EXPECT_TRUE(IsUserInGroup({"ovrd"}, ann, GROUP_NAMES_EITHER, false));
    // The gid from before an override counts only with the key.
    EXPECT_FALSE(IsUserInGroup({"renum"}, ann, GROUP_NAMES_EITHER, true));
    {
        ScopedKey key("nss.passwd.override.gid.overridden.ignore", "true");
        EXPECT_TRUE(IsUserInGroup({"renum"}, ann, GROUP_NAMES_EITHER, true));
    }
    // A negative entry is not found, whatever its gid.
    {
        RecordCapture own("daemon.nss_utils");
        EXPECT_FALSE(IsUserInGroup({"negative"}, ann, GROUP_NAMES_EITHER, false));
        EXPECT_EQ(RecordCapture::count("Group not found: negative"), 1u);
    }
    EXPECT_TRUE(validations().empty());
    // Two groups without a member list: one validation naming both.
    {
        RecordCapture own("base.aduser");
        EXPECT_FALSE(IsUserInGroup({"nolist1", "over", "nolist2"}, ann, GROUP_NAMES_EITHER, false));
        const std::vector<std::string> asked = validations();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("Validating ann is member one of the"), std::string::npos) << asked[0];
        EXPECT_NE(asked[0].find("group(s) nolist1 nolist2"), std::string::npos) << asked[0];
    }
    // Primary-only: no member list is read.
    EXPECT_FALSE(IsUserInGroup({"ovrd"}, ann, GROUP_NAMES_EITHER, true));
    // A lookup failing inside the validation answers "not a member".
    {
        RecordCapture own("base.aduser");
        int calls = 0;
        world.schema->failure = [&calls] {
            if (++calls > 1)
                throw LDAPException(__FILE__, __LINE__, "server down", 81);
        };
        EXPECT_FALSE(IsUserInGroup({"nolist1"}, ann, GROUP_NAMES_EITHER, false));
        world.schema->failure = nullptr;
        EXPECT_EQ(validations().size(), 1u);
    }
    EXPECT_FALSE(IsUserInGroup({}, ann, GROUP_NAMES_EITHER, false));
}

TEST(PamRulesMembership, AWorkingGroupCountsAsMembership)
{
    OverrideWorld world;
    ADObject walked = world.group("walked", "7000", {});
    RecordCapture capture("daemon.nss_utils");
    ADObject ann = OverrideWorld::user("ann");
    GroupObjectHelper::pushExpansionStack(entryValue(walked, "_dn"));
    EXPECT_TRUE(IsUserInGroup({"walked"}, ann, GROUP_NAMES_EITHER, false));
    EXPECT_FALSE(IsUserInGroup({"walked"}, ann, GROUP_NAMES_EITHER, true));
    GroupObjectHelper::popExpansionStack();
    EXPECT_FALSE(IsUserInGroup({"walked"}, ann, GROUP_NAMES_EITHER, false));
    EXPECT_EQ(RecordCapture::count("Assuming ann is a member of working group walked"), 1u);
}

TEST(PamRulesRefresh, GroupsNotFoundAreReported)
{
    OverrideWorld world;
    world.group("admins", "7001", {"alice"});
    PamLists lists("", "admins ghost", "", "phantom");
    RecordCapture capture("daemon.nss_utils", Logger::TRACE);
    RecordedRefreshes refreshes;
    RefreshPamControlGroups();
    EXPECT_EQ(RecordedRefreshes::refreshes(), std::vector<std::string>{"admins 15"});
    EXPECT_EQ(RecordCapture::count("Refresh PAM allow/deny group: "), 3u);
    EXPECT_EQ(RecordCapture::count("Invalid group name ghost in pam.allow or pam.deny property."), 1u);
    EXPECT_EQ(RecordCapture::count("Invalid group name phantom in pam.allow or pam.deny property."), 1u);
    EXPECT_EQ(RecordCapture::count("Invalid group name admins"), 0u);
}

TEST(PamRulesUidName, ZoneUsersThenLocalUsers)
{
    OverrideWorld world;
    ScratchDir dir;
    const std::string passwd = dir.path() + "/passwd";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\nlocal1:x:4242:100::/home/local1:/bin/sh\n";
    const std::string saved = passwdFile();
    setPasswdFile(passwd.c_str());
    ADObject zoned = OverrideWorld::user("zoned");
    world.schema->byId[1000] = zoned;
    ADObject nameless = OverrideWorld::user("nameless");
    nameless.removeAttribute("_UnixName");
    nameless["_Uid"] = "1001";
    world.schema->byId[1001] = nameless;
    RecordCapture capture("daemon.nss_utils");
    EXPECT_EQ(GetUserNameByUid(1000, 19), "zoned");
    EXPECT_EQ(GetUserNameByUid(4242, 19), "local1");
    EXPECT_EQ(GetUserNameByUid(31337, 19), "");
    EXPECT_EQ(RecordCapture::count(std::string("Cannot translate uid to name: unknown uid(31337): (2)") +
                                   std::strerror(2)),
              1u);
    EXPECT_EQ(GetUserNameByUid(1001, 19), "");
    EXPECT_EQ(RecordCapture::count("Cannot translate uid to name: uid(1001) is not zone enabled"), 1u);
    setPasswdFile(saved.c_str());
}

}  // namespace
}  // namespace vexo::test
