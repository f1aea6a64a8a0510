// Groups from a PAC: the switches, the TGT path's early answers and the
// S4U2Self path. The TGT path of a logged-on user is proved in the sandbox
// program (it needs a process under a test uid).
#include <gtest/gtest.h>

#include "tests/objecthelper/lookup_unit/groups_fixture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {


struct PacSwitchRow {
    const char* usePac;
    const char* msPam;
    const char* builtin;
    const char* category;
    bool expected;
};

TEST(PacGroupsSwitches, UsePacGroupsTable)
{
    const PacSwitchRow rows[] = {
        {"", "", "", "Person", true},
        {"FALSE", "", "", "Person", false},  // lower-cased before the test
        {"No", "", "", "Person", false},
        {"0", "", "", "Person", false},
        {"enabled", "", "", "Person", true},  // any other text keeps it on
        {"false", "enabled", "", "Person", false},  // "enabled" is not an on-word of MS PAM
        {"false", "Yes", "", "Person", true},
        {"no", "TRUE", "true", "Foreign-Security-Principal", true},
        {"", "", "true", "Person", false},
        {"", "", "true", "Foreign-Security-Principal", true},
        {"0", "", "true", "Foreign-Security-Principal", false},
    };
    for (const PacSwitchRow& row : rows) {
        ScopedKey pac("agentrix.use.pac", row.usePac);
        ScopedKey pam("microsoft.pam.privilege.escalation.enabled", row.msPam);
        ScopedKey builtin("agentrix.get.builtin.membership", row.builtin);
        ADObject user = userWith({{"_dn", "CN=a,DC=vexo,DC=test"}}, row.category);
        EXPECT_EQ(usePacGroups(user), row.expected)
            << "use.pac=" << row.usePac << " pam=" << row.msPam << " builtin=" << row.builtin << " " << row.category;
    }
}

TEST(PacGroupsTgt, WithoutUidAnswersZeroWithoutLogging)
{
    GroupsScope scope;
    ADObject user = userWith({{"_dn", "CN=a,DC=vexo,DC=test"}, {"_UnixName", "alice"}});
    CacheOps ops = 7;
    RecordCapture::take();
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_TRUE(RecordCapture::take().empty());
}

TEST(PacGroupsTgt, NtlmListDomainAnswersZeroBeforeTheProcessCheck)
{
    GroupsScope scope;
    scope.agent.ntlmDomains.insert("VEXO.TEST");
    ADObject user = userWith({{"_dn", "CN=a,DC=vexo,DC=test"}, {"_UnixName", "alice"}, {"_Uid", "3999999"}});
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_EQ(RecordCapture::count("is not currently logon"), 0u);
    EXPECT_EQ(RecordCapture::count("Fetched user"), 0u);
}

TEST(PacGroupsTgt, InactiveUserLogsAndAnswersZero)
{
    GroupsScope scope;
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "true");
    ADObject user = userWith({{"_dn", "CN=a,DC=vexo,DC=test"}, {"_UnixName", "nobody-here"}, {"_Uid", "3999999"}});
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_EQ(RecordCapture::count("User 'nobody-here' is not currently logon or has running process associated "
                                   "with the user; skip determine group list using PAC from TGT."),
              1u);
    EXPECT_TRUE(scope.agent.credsAsked.empty());
}

TEST(PacGroupsTgt, WithoutAgentAnswersZero)
{
    ADObject user = userWith({{"_dn", "CN=a,DC=vexo,DC=test"}, {"_UnixName", "root"}, {"_Uid", "0"}});
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_FALSE(GetS4UGroups(user, ops));
}

ADObject s4uUser(const char* category = "Person")
{
    return userWith({{"_dn", "CN=alice,DC=vexo,DC=test"}}, category);
}

TEST(PacGroupsS4u, RefusedCases)
{
    {
        GroupsScope scope;
        scope.agent.outboundUser = true;
        ADObject user = s4uUser();
        CacheOps ops = 7;
        EXPECT_FALSE(GetS4UGroups(user, ops));
        EXPECT_EQ(RecordCapture::count(
                      "do not try S4U for user CN=alice,DC=vexo,DC=test from out bound trust domain."),
                  1u);
        EXPECT_TRUE(scope.agent.pacOptions.empty());
    }
    {
        GroupsScope scope;
        ScopedKey s4u("agentrix.use.s4u", "NO");
        ADObject user = s4uUser();
        CacheOps ops = 7;
        EXPECT_FALSE(GetS4UGroups(user, ops));
        EXPECT_TRUE(scope.agent.pacOptions.empty());
    }
    {
        GroupsScope scope;
        ADObject computer = s4uUser("Computer");
        CacheOps ops = 7;
        EXPECT_FALSE(GetS4UGroups(computer, ops));
        EXPECT_TRUE(scope.agent.pacOptions.empty());
    }
}

TEST(PacGroupsS4u, SuccessParsesWithDeleteOptions)
{
    GroupsScope scope;
    ScopedKey s4u("agentrix.use.s4u", "maybe");
    scope.agent.s4u = [](ADObject&, TicketHolder&) {};
    scope.agent.pac = [](ADObject& user) { user["_groupSidList"] = sidOf(513); };
    ADObject user = s4uUser();
    CacheOps ops = 0x107;
    EXPECT_TRUE(GetS4UGroups(user, ops));
    ASSERT_EQ(scope.agent.pacOptions.size(), 1u);
    const PacUpdateOptions& o = scope.agent.pacOptions[0];
    EXPECT_TRUE(o.SkipValidation);
    EXPECT_TRUE(o.updateGroups);
    EXPECT_FALSE(o.updateGroupsPkinit);
    EXPECT_EQ(o.PACTktExpTimeOp, 2u);
    EXPECT_EQ(o.tktExpTime, 0u);
    EXPECT_EQ(scope.agent.pacCacheOps[0], 0x107u);
    EXPECT_EQ(values(user, "_groupSidList"), std::vector<std::string>{sidOf(513)});
    EXPECT_EQ(RecordCapture::count("Got groups for CN=alice,DC=vexo,DC=test from S4U PAC"), 1u);
}

TEST(PacGroupsS4u, FailureLogsAndAnswersZero)
{
    GroupsScope scope;
    ADObject user = s4uUser();
    CacheOps ops = 7;
    EXPECT_FALSE(GetS4UGroups(user, ops));
    EXPECT_EQ(RecordCapture::count("User CN=alice,DC=vexo,DC=test: Could not get or parse S4U ticket: "), 1u);
}

}  // namespace
}  // namespace vexo::test
