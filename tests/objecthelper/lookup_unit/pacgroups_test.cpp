// Groups from a PAC: the switches, the TGT path's early answers and the
// S4U2Self path. The TGT path of a logged-on user is proved in the sandbox
// program (it needs a process under a test uid).
#include <gtest/gtest.h>

#include "tests/objecthelper/lookup_unit/groups_fixture.h"
#include "net/netclock.h"
#include "tests/runtime/scoped_key.h"

#include <unistd.h>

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

namespace vexo::test {
namespace {

// A user whose uid owns a running process: the test's own.
ADObject loggedOnUser()
{
    return userWith({{"_dn", "CN=alice,DC=vexo,DC=test"},
                     {"_UnixName", "alice"},
                     {"_Uid", std::to_string(getuid()).c_str()},
                     {"_userPrincipalName", "alice@VEXO.TEST"}});
}

TEST(PacGroupsTgt, LoggedOnUserTakesTheTgtPac)
{
    GroupsScope scope;
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "Yes");
    scope.agent.credsRc = 0;
    scope.agent.tgtEnd = 1900000000;
    scope.agent.pac = [](ADObject& user) { user["_groupSidList"] = sidOf(513); };
    ADObject user = loggedOnUser();
    CacheOps ops = 0x17;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 1);
    EXPECT_EQ(scope.agent.credsAsked, std::vector<std::string>{"alice@VEXO.TEST"});
    ASSERT_EQ(scope.agent.pacOptions.size(), 1u);
    const PacUpdateOptions& o = scope.agent.pacOptions[0];
    EXPECT_FALSE(o.SkipValidation);
    EXPECT_TRUE(o.updateGroups);
    EXPECT_FALSE(o.updateGroupsPkinit);
    EXPECT_EQ(o.PACTktExpTimeOp, 1u);
    EXPECT_EQ(o.tktExpTime, 1900000000u);
    EXPECT_EQ(scope.agent.pacCacheOps[0], 0x17u);
    EXPECT_EQ(RecordCapture::count("User 'alice' is currently logon or has running process associated with the "
                                   "user, fetching user's PAC from TGT."),
              1u);
    EXPECT_EQ(RecordCapture::count("Fetched user alice(alice@VEXO.TEST) group status :1"), 1u);
}

TEST(PacGroupsTgt, TicketExpiredWhileVerifyingAnswersZeroWithoutTheStatusLine)
{
    GroupsScope scope;
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "true");
    scope.agent.credsRc = 0;
    scope.agent.verifyRc = static_cast<int>(KRB5KRB_AP_ERR_TKT_EXPIRED);
    ADObject user = loggedOnUser();
    user["_MSPAMTGTExpireTime"] = std::to_string(netNow() + 600);
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_EQ(RecordCapture::count("Requested TGT for user alice@VEXO.TEST has very short lifetime, and expired "
                                   "immediate while verify credential. Skip using PAC from TGT."),
              1u);
    EXPECT_EQ(RecordCapture::count("Fetched user"), 0u);
    EXPECT_TRUE(scope.agent.pacOptions.empty());
}

TEST(PacGroupsTgt, PreauthFailureForgetsTheSavedKeys)
{
    GroupsScope scope;
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "1");
    scope.agent.credsRc = static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED);
    ADObject user = loggedOnUser();
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_EQ(scope.agent.cleared, std::vector<std::string>{"alice@VEXO.TEST"});
    EXPECT_EQ(scope.agent.verifications, 0);
    EXPECT_EQ(RecordCapture::count("Preauth failure when using saved auth info to get TGT for user alice@VEXO.TEST."),
              1u);
    EXPECT_EQ(RecordCapture::count("Fetched user alice(alice@VEXO.TEST) group status :0"), 1u);
}

TEST(PacGroupsTgt, VerifiedWithoutTicketTakesNothing)
{
    GroupsScope scope;
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "true");
    scope.agent.credsRc = 0;
    scope.agent.verifyGivesTicket = false;
    ADObject user = loggedOnUser();
    CacheOps ops = 7;
    EXPECT_EQ(GetTGTPACGroups(user, ops), 0);
    EXPECT_TRUE(scope.agent.pacOptions.empty());
    EXPECT_EQ(RecordCapture::count("VerifyCredential success, but no ticket available parsing PAC info."), 1u);
}

TEST(PacGroupsTgt, MsPamOffKeepsATicketMembershipUntilItsEnd)
{
    GroupsScope scope;
    ScopedKey pam("microsoft.pam.privilege.escalation.enabled", "enabled");
    const std::pair<int64_t, int> rows[] = {{600, 2}, {0, 0}, {-1, 0}};
    for (const auto& [offset, expected] : rows) {
        ADObject user = loggedOnUser();
        user["_MSPAMTGTExpireTime"] = std::to_string(netNow() + offset);
        CacheOps ops = 7;
        EXPECT_EQ(GetTGTPACGroups(user, ops), expected) << offset;
    }
    EXPECT_TRUE(scope.agent.credsAsked.empty());
    EXPECT_EQ(RecordCapture::count("MS PAM membership in cache not yet expired ("), 1u);
}

}  // namespace
}  // namespace vexo::test
