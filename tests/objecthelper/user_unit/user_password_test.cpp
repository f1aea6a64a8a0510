// A user's password hash, shadow view and password-change times.
#include <string>
#include <vector>

#include "objecthelper/user_password.h"
#include "runtime/log.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

const auto* const noIndexFiles = ::testing::AddGlobalTestEnvironment(new NoIndexFiles);

struct HashRow {
    const char* name;
    Attrs attrs;
    const char* hash;  // null: none
};

TEST(UserPasswordHash, Sources)
{
    const std::vector<HashRow> rows = {
        {"alt wins over sync", {{"_AltPasswordHash", "$6$alt"}, {"_PwSync", "unixUserPassword"}, {"unixUserPassword", "$6$u"}}, "$6$alt"},
        {"msSFU30Password", {{"_PwSync", "msSFU30Password"}, {"msSFU30Password", "$6$sfu"}}, "$6$sfu"},
        {"unixUserPassword", {{"_PwSync", "unixUserPassword"}, {"unixUserPassword", "$6$u"}}, "$6$u"},
        {"altSecurityIdentities", {{"_PwSync", "altSecurityIdentities"}, {"altSecurityIdentities", "kivPasswordHash:$6$k"}}, "$6$k"},
        {"altSecurityIdentities without the prefix", {{"_PwSync", "altSecurityIdentities"}, {"altSecurityIdentities", "X509:<I>a"}}, nullptr},
        {"unknown source", {{"_PwSync", "mail"}, {"mail", "a@b"}}, nullptr},
        {"no source", {{"unixUserPassword", "$6$u"}}, nullptr},
    };
    for (const HashRow& row : rows) {
        SCOPED_TRACE(row.name);
        ADObject user = userWith(row.attrs);
        std::string hash;
        getPasswordHash(user, hash);
        EXPECT_EQ(hash, row.hash != nullptr ? row.hash : "");
    }
    ADObject several = userWith({{"_PwSync", "altSecurityIdentities"}});
    several["altSecurityIdentities"].add("X509:<I>a");
    several["altSecurityIdentities"].add("kivPasswordHash:second");
    std::string hash;
    getPasswordHash(several, hash);
    EXPECT_EQ(hash, "second");
}

struct ShadowRow {
    const char* name;
    Attrs attrs;
    const char* lastChange;
    const char* min;
    const char* max;
    const char* warning;
    const char* expire;
    const char* password;
};

TEST(UserPasswordShadow, Values)
{
    ScopedKey minAge("secedit.system.access.minimumpasswordage", "1", "3");
    ScopedKey maxAge("secedit.system.access.maximumpasswordage", "42", "90");
    const std::vector<ShadowRow> rows = {
        {"no source", {{"pwdLastSet", "132000000000000000"}}, "18003", "1", "42", "14", "-1", "NP"},
        {"must change", {{"pwdLastSet", "0"}, {"_AltPasswordHash", "$6$h"}}, "0", "1", "42", "14", "-1", "$6$h"},
        {"negative last set", {{"pwdLastSet", "-5"}}, "-1", "1", "42", "14", "-1", "NP"},
        {"never expires flag", {{"userAccountControl", "66048"}, {"pwdLastSet", "132000000000000000"}}, "18003", "4294967295", "4294967295", "4294967295", "-1", "NP"},
        {"smart card", {{"userAccountControl", "262656"}}, "0", "4294967295", "4294967295", "4294967295", "-1", "NP"},
        {"max age -1", {{"_maxPwdAge", "-1"}}, "0", "4294967295", "4294967295", "4294967295", "-1", "NP"},
        {"max age largest", {{"_maxPwdAge", "9223372036854775807"}}, "0", "4294967295", "4294967295", "4294967295", "-1", "NP"},
        {"account expires 0", {{"accountExpires", "0"}}, "0", "1", "42", "14", "-1", "NP"},
        {"account never expires", {{"accountExpires", "9223372036854775807"}}, "0", "1", "42", "14", "-1", "NP"},
        {"account expires", {{"accountExpires", "132000000000000000"}}, "0", "1", "42", "14", "18003", "NP"},
    };
    for (const ShadowRow& row : rows) {
        SCOPED_TRACE(row.name);
        ADObject user = userWith(row.attrs);
        CacheOps ops = 0x07;
        setShadowAttributes(user, ops);
        EXPECT_EQ(valueOf(user, "_shadowLastChange"), row.lastChange);
        EXPECT_EQ(valueOf(user, "_shadowMin"), row.min);
        EXPECT_EQ(valueOf(user, "_shadowMax"), row.max);
        EXPECT_EQ(valueOf(user, "_shadowWarning"), row.warning);
        EXPECT_EQ(valueOf(user, "_shadowInactive"), "-1");
        EXPECT_EQ(valueOf(user, "_shadowExpire"), row.expire);
        EXPECT_EQ(valueOf(user, "_shadowFlag"), "1");
        EXPECT_EQ(valueOf(user, "_userPassword"), row.password);
    }
}

TEST(UserPasswordShadow, ExistingLastChangeLeavesEverything)
{
    ADObject user = userWith({{"_shadowLastChange", "7"}, {"_AltPasswordHash", "$6$h"}});
    CacheOps ops = 0x07;
    setShadowAttributes(user, ops);
    EXPECT_EQ(valueOf(user, "_shadowLastChange"), "7");
    EXPECT_FALSE(user.attributeExists("_userPassword", false));
    EXPECT_FALSE(user.attributeExists("_shadowMax", false));
}

TEST(UserPasswordShadow, DisplayKeptAndDefaulted)
{
    ADObject shown = userWith({{"_maxPwdAgeDisplay", "5"}, {"_maxPwdAge", "9"}});
    ensureMaxPwdAgeDisplay(shown);
    EXPECT_EQ(valueOf(shown, "_maxPwdAgeDisplay"), "5");
    ADObject fromMax = userWith({{"_maxPwdAge", "9"}});
    ensureMaxPwdAgeDisplay(fromMax);
    EXPECT_EQ(valueOf(fromMax, "_maxPwdAgeDisplay"), "9");
    ADObject none = userWith({});
    ensureMaxPwdAgeDisplay(none);
    EXPECT_EQ(valueOf(none, "_maxPwdAgeDisplay"), "-1");
}

struct TimesRow {
    const char* name;
    Attrs attrs;
    const char* max;
    const char* display;
    const char* min;
};

TEST(UserPasswordTimes, ExpiryTable)
{
    const char* const last = "132000000000000000";
    const std::vector<TimesRow> rows = {
        {"the example", {{"pwdLastSet", last}, {"_PwageMax", "-36288000000000"}, {"_PwageMin", "-864000000000"}},
         "132036288000000000", "132036288000000000", "132000864000000000"},
        {"smart card", {{"pwdLastSet", last}, {"_PwageMax", "-36288000000000"}, {"_PwageMin", "-864000000000"}, {"userAccountControl", "262144"}},
         "-1", "132036288000000000", "132000864000000000"},
        {"smart card, must change", {{"pwdLastSet", "0"}, {"userAccountControl", "262144"}}, "-1", "0", "0"},
        {"smart card, no max", {{"pwdLastSet", last}, {"_PwageMax", "0"}, {"_PwageMin", "0"}, {"userAccountControl", "262144"}}, "-1", "-1", last},
        {"never expires", {{"pwdLastSet", last}, {"userAccountControl", "65536"}, {"_PwageMin", "-864000000000"}}, "-1", "-2", "132000864000000000"},
        {"must change", {{"pwdLastSet", "0"}}, "0", "0", "0"},
        {"no last set", {{"_PwageMax", "-36288000000000"}}, "-1", "-1", "-1"},
        {"no max age", {{"pwdLastSet", last}, {"_PwageMax", "0"}, {"_PwageMin", "-864000000000"}}, "-1", "-1", "132000864000000000"},
        {"computed by the directory", {{"pwdLastSet", last}, {"msDS-UserPasswordExpiryTimeComputed", "132999999999999999"}, {"_PwageMin", "0"}},
         "132999999999999999", "132999999999999999", last},
        {"existing max age", {{"pwdLastSet", last}, {"_maxPwdAge", "77"}, {"_PwageMin", "0"}}, "77", "77", last},
    };
    for (const TimesRow& row : rows) {
        SCOPED_TRACE(row.name);
        ADObject user = userWith(row.attrs);
        preparePasswordTimes(user);
        EXPECT_EQ(valueOf(user, "_maxPwdAge"), row.max);
        EXPECT_EQ(valueOf(user, "_maxPwdAgeDisplay"), row.display);
        EXPECT_EQ(valueOf(user, "_minPwdAge"), row.min);
    }
}

TEST(UserPasswordTimes, UpdateAfterLogIn)
{
    struct Row {
        const char* name;
        Attrs attrs;
        int32_t seconds;
        const char* max;
        const char* display;
        const char* lastSet;
    };
    // The clock may tick between the two reads: then try again.
    for (int attempt = 0;; ++attempt) {
        ClockShift exact(1700000000 - netNow());
        const time_t before = netNow();
        ADObject user = userWith({});
        updatePasswordTimes(user, nullptr, 1209600);
        if (netNow() != before && attempt < 3)
            continue;
        const std::string expected = std::to_string((before + 1209600 + 11644473600LL) * 10000000LL);
        if (before == 1700000000) {
            EXPECT_EQ(expected, "133456832000000000");
        }
        EXPECT_EQ(valueOf(user, "_maxPwdAge"), expected);
        EXPECT_EQ(valueOf(user, "_maxPwdAgeDisplay"), expected);
        break;
    }
    const std::vector<Row> rows = {
        {"never", {}, -1, "-1", "-1", ""},
        {"unknown keeps the display", {{"_maxPwdAgeDisplay", "42"}, {"pwdLastSet", "5"}}, -5, "-1", "42", "-1"},
        {"unknown shows the old expiry", {{"_maxPwdAge", "43"}}, -5, "-1", "43", "-1"},
        {"never-expiring flag", {{"userAccountControl", "65536"}}, 1209600, "-1", "-2", ""},
        {"never-expiring flag, unknown", {{"userAccountControl", "65536"}}, -5, "-1", "-2", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ADObject user = userWith(row.attrs);
        updatePasswordTimes(user, nullptr, row.seconds);
        EXPECT_EQ(valueOf(user, "_maxPwdAge"), row.max);
        EXPECT_EQ(valueOf(user, "_maxPwdAgeDisplay"), row.display);
        EXPECT_EQ(valueOf(user, "pwdLastSet"), row.lastSet);
    }
}

TEST(UserPasswordTimes, ResetLineShowsTheYear1601ForNever)
{
    RecordCapture capture("base.objecthelper.user");
    ADObject user = userWith({{"_UnixName", "alice"}});
    updatePasswordTimes(user, nullptr, -1);
    const auto lines = RecordCapture::matching("Resetting user alice: password expiration to");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 160"), std::string::npos) << lines[0];
}

TEST(UserPasswordTimes, PolicyObjectThroughTheDomainBinding)
{
    AgentScope scope;
    const std::string pso = "CN=vx-pso,CN=Password Settings Container,CN=System,DC=vexo,DC=test";
    ADObject policy(pso);
    policy["msDS-MaximumPasswordAge"] = "-36288000000000";
    policy["msDS-MinimumPasswordAge"] = "-864000000000";
    policy["msDS-LockoutThreshold"] = "5";
    policy["msDS-LockoutDuration"] = "-18000000000";
    scope.binding.objects[pso] = policy;

    ADObject user = userWith({{"_dn", "CN=carol,DC=vexo,DC=test"}, {"msDS-ResultantPSO", pso.c_str()},
                              {"pwdLastSet", "132000000000000000"}});
    preparePasswordTimes(user);
    EXPECT_EQ(scope.binding.fetches, std::vector<std::string>{pso + " (objectclass=*)"});
    EXPECT_EQ(valueOf(user, "_PwageMax"), "-36288000000000");
    EXPECT_EQ(valueOf(user, "_PwageMin"), "-864000000000");
    EXPECT_EQ(valueOf(user, "_LockoutCount"), "5");
    EXPECT_EQ(valueOf(user, "_lockoutDuration"), "-18000000000");
    EXPECT_EQ(valueOf(user, "_maxPwdAge"), "132036288000000000");
    EXPECT_EQ(valueOf(user, "_minPwdAge"), "132000864000000000");

    // A policy that cannot be read is logged; the group policy decides.
    RecordCapture capture("base.objecthelper.user");
    ScopedKey maxAge("secedit.system.access.maximumpasswordage", "10", "90");
    scope.binding.failFetch = true;
    ADObject other = userWith({{"_dn", "CN=dave,DC=vexo,DC=test"}, {"msDS-ResultantPSO", pso.c_str()},
                               {"pwdLastSet", "132000000000000000"}});
    preparePasswordTimes(other);
    EXPECT_EQ(RecordCapture::count("Could not get PSO: server down"), 1u);
    EXPECT_FALSE(other.attributeExists("_PwageMax", true));
    EXPECT_EQ(valueOf(other, "_maxPwdAge"), "132008640000000000");
}

TEST(UserPasswordTimes, RefreshFromThePacFailurePath)
{
    AgentScope scope;
    for (const char* setting : {"true", "false"}) {
        SCOPED_TRACE(setting);
        ScopedKey unknown("agentrix.unknown.password.expire", setting, "false");
        ADObject user = userWith({{"_maxPwdAge", "55"}});
        refreshPwdTimes(user);
        EXPECT_EQ(valueOf(user, "_maxPwdAgeDisplay"), "55");
        EXPECT_EQ(valueOf(user, "_maxPwdAge"), std::string(setting) == "true" ? "-1" : "55");
    }
    EXPECT_TRUE(scope.agent.pacOptions.empty());

    // With the ticket at hand the PAC is asked with the options.
    scope.agent.s4u = [](ADObject&, TicketHolder&) {};
    ADObject user = userWith({});
    refreshPwdTimes(user);
    {
        ScopedKey msPam("microsoft.pam.privilege.escalation.enabled", "YES", "false");
        refreshPwdTimes(user);
    }
    ASSERT_EQ(scope.agent.pacOptions.size(), 2u);
    const PacUpdateOptions& plain = scope.agent.pacOptions[0];
    EXPECT_EQ((std::vector<long>{plain.SkipValidation, plain.updateGroups, plain.updateGroupsPkinit,
                                 static_cast<long>(plain.PACTktExpTimeOp), static_cast<long>(plain.tktExpTime)}),
              (std::vector<long>{1, 1, 0, 2, 0}));
    const PacUpdateOptions& msPam = scope.agent.pacOptions[1];
    EXPECT_EQ((std::vector<long>{msPam.SkipValidation, msPam.updateGroups, msPam.updateGroupsPkinit,
                                 static_cast<long>(msPam.PACTktExpTimeOp), static_cast<long>(msPam.tktExpTime)}),
              (std::vector<long>{1, 0, 0, 0, 0}));
    EXPECT_EQ(scope.agent.pacCacheOps, (std::vector<CacheOps>{7, 7}));
    EXPECT_FALSE(user.attributeExists("_maxPwdAgeDisplay", true));
}

TEST(UserPasswordTimes, RefreshWithoutAnAgentTakesTheFailurePath)
{
    ScopedKey unknown("agentrix.unknown.password.expire", "yes", "false");
    ADObject user = userWith({});
    refreshPwdTimes(user);
    EXPECT_EQ(valueOf(user, "_maxPwdAge"), "-1");
    EXPECT_EQ(valueOf(user, "_maxPwdAgeDisplay"), "-1");
}

}  // namespace
}  // namespace vexo::test
