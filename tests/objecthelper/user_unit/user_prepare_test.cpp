// A fetched user shaped by the user helper's prepare: the zone profile,
// GECOS, names, the password-sync source, what the cached copy keeps, the
// index decision and the shell.
#include <memory>
#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "objecthelper/computeroh.h"
#include "runtime/log.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

// Records clearIndexes of one object instead of clearing keys.
class RecordingUserHelper : public UserObjectHelper {
public:
    using UserObjectHelper::clearIndexes;
    void clearIndexes(ADObject& object) override { cleared.push_back(valueOf(object, "_dn")); }
    std::vector<std::string> cleared;
};

class UserPrepare : public ::testing::Test {
protected:
    void SetUp() override
    {
        scriptedStore().reset();
        schema->rfc2307();
    }
    void TearDown() override { scriptedStore().reset(); }

    // A directory user with an RFC 2307 profile.
    static ADObject alice()
    {
        return userWith({{"_dn", "CN=Alice,CN=Users,DC=vexo,DC=test"},
                         {"cn", "Alice"},
                         {"sAMAccountName", "alice"},
                         {"uid", "alice"},
                         {"uidNumber", "10001"},
                         {"gidNumber", "10000"},
                         {"loginShell", "/bin/bash"},
                         {"unixHomeDirectory", "/home/alice"},
                         {"uSNChanged", "100"}});
    }
    // The copy the cache holds of alice: indexed under her Unix keys.
    static ADObject cachedAlice()
    {
        ADObject cached = alice();
        cached["_UnixName"] = "alice";
        cached["_Uid"] = "10001";
        cached.setIndexed(true);
        return cached;
    }
    void prepare(ADObject& fresh, ADObject cached = noObject(), CacheOps ops = 0x07)
    {
        helper.prepare(fresh, cached, ops);
    }

    AgentScope scope;
    std::shared_ptr<ScriptedSchema> schema = std::make_shared<ScriptedSchema>();
    LevelOne level{schema};
    RecordingUserHelper helper;
};

TEST_F(UserPrepare, ZoneProfileNamesAndShell)
{
    ADObject user = alice();
    prepare(user);
    EXPECT_EQ(schema->extensionsFilters, std::vector<std::string>{"1"});
    EXPECT_FALSE(user.attributeExists("_ExtensionsFilter", false));
    EXPECT_EQ(valueOf(user, "_UnixName"), "alice");
    EXPECT_EQ(valueOf(user, "_Uid"), "10001");
    EXPECT_EQ(valueOf(user, "_Gid"), "10000");
    EXPECT_EQ(valueOf(user, "_HomeDirectory"), "/home/alice");
    EXPECT_EQ(valueOf(user, "_LoginShell"), "/bin/bash");
    EXPECT_EQ(valueOf(user, "_GECOS"), "Alice");
    EXPECT_EQ(valueOf(user, "_userPrincipalName"), "alice@VEXO.TEST");
    EXPECT_EQ(valueOf(user, "_NtlmName"), "VEXOLAB+alice");
    EXPECT_EQ(valueOf(user, "_ZoneVisible"), "1");
    EXPECT_EQ(valueOf(user, "_SysRights"), "3");
    EXPECT_EQ(valueOf(user, "_maxPwdAge"), "-1");
    EXPECT_EQ(valueOf(user, "_minPwdAge"), "-1");
    EXPECT_EQ(valueOf(user, "_depth"), "1");
}

// A computer is extended as a computer (2), then as a user (1).
TEST_F(UserPrepare, ComputerTakesBothExtensions)
{
    ADObject computer = userWith({{"_dn", "CN=vx-comp1,OU=vexo,DC=vexo,DC=test"},
                                  {"cn", "vx-comp1"},
                                  {"sAMAccountName", "vx-comp1$"},
                                  {"uSNChanged", "5"}});
    computer["_objectCategory"] = "Computer";
    ADObject none = noObject();
    ComputerObjectHelper::instance().prepare(computer, none, CacheOps{0x07});
    EXPECT_EQ(schema->extensionsFilters, (std::vector<std::string>{"2", "1"}));
    EXPECT_FALSE(computer.attributeExists("_ExtensionsFilter", false));
}

// A computer whose user part cannot be extended (32, or any other
// directory failure, which the extension logs) stays prepared as a
// computer.
TEST_F(UserPrepare, ComputerWithoutItsUserPart)
{
    for (const int rc : {32, 81}) {
        SCOPED_TRACE(rc);
        ADObject computer = userWith({{"_dn", "CN=vx-comp1,OU=vexo,DC=vexo,DC=test"},
                                      {"sAMAccountName", "vx-comp1$"},
                                      {"uSNChanged", "5"}});
        computer["_objectCategory"] = "Computer";
        schema->calls.clear();
        schema->answer(computer);
        schema->raise([rc]() -> ADObject { throw LDAPException(__FILE__, __LINE__, "lookup failed", rc); });
        ADObject none = noObject();
        EXPECT_NO_THROW(ComputerObjectHelper::instance().prepare(computer, none, CacheOps{0x07}));
        EXPECT_EQ(schema->calls.size(), 2U);
    }
}

TEST_F(UserPrepare, NegativeEntryAndNoSamAccountName)
{
    ADObject negative = userWith({{"_negativeResponse", "TRUE"}, {"_ShellEnabled", "TRUE"}});
    prepare(negative);
    EXPECT_EQ(valueOf(negative, "_ShellEnabled"), "TRUE");
    EXPECT_TRUE(schema->calls.empty());

    ADObject user = alice();
    user.removeAttribute("sAMAccountName");
    user["_ShellEnabled"] = "TRUE";
    user["_passwordHash"] = "";
    ADObject cached = alice();
    cached["_passwordHash"] = "secret";
    prepare(user, cached);
    EXPECT_EQ(schema->calls.size(), 1u);
    EXPECT_EQ(valueOf(user, "_UnixName"), "alice");
    EXPECT_EQ(valueOf(user, "_ShellEnabled"), "TRUE");  // from the profile
    EXPECT_FALSE(user.attributeExists("_GECOS", false));
    EXPECT_FALSE(user.attributeExists("_maxPwdAge", false));
    EXPECT_FALSE(user.attributeExists("_passwordHash", true));
    EXPECT_EQ(valueOf(user, "_ZoneVisible"), "1") << "the extended user's zone access";
}

TEST_F(UserPrepare, Gecos)
{
    schema->attributeMap.erase("gecos");
    struct Row {
        const char* name;
        Attrs attrs;
        const char* gecos;
    };
    const std::vector<Row> rows = {
        {"gecos", {{"gecos", "G"}, {"displayName", "D"}}, "G"},
        {"displayName", {{"displayName", "D"}}, "D"},
        {"cn", {}, "Alice"},
        {"sAMAccountName", {}, "alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ADObject user = alice();
        for (const auto& [name, value] : row.attrs)
            user[name] = value;
        if (std::string(row.name) == "sAMAccountName")
            user.removeAttribute("cn");
        prepare(user);
        EXPECT_EQ(valueOf(user, "_GECOS"), row.gecos);
    }
    ADObject zone = alice();
    zone["_GECOS"] = "From the zone";
    zone["gecos"] = "G";
    prepare(zone);
    EXPECT_EQ(valueOf(zone, "_GECOS"), "From the zone");

    ScopedKey other("nss.gecos.attribute", "description", "gecos");
    ADObject described = alice();
    described["description"] = "Desc";
    described["displayName"] = "D";
    prepare(described);
    EXPECT_EQ(valueOf(described, "_GECOS"), "Desc");
    ScopedKey empty("nss.gecos.attribute", "", "gecos");
    ADObject plain = alice();
    plain["gecos"] = "G";
    prepare(plain);
    EXPECT_EQ(valueOf(plain, "_GECOS"), "Alice");
}

TEST_F(UserPrepare, ColonsReplaced)
{
    RecordCapture capture("base.objecthelper.user");
    ADObject user = alice();
    user["unixHomeDirectory"] = "/home/b:ob";
    user["gecos"] = "a:b";
    user["loginShell"] = "/bin/b:sh";
    prepare(user);
    EXPECT_EQ(valueOf(user, "_HomeDirectory"), "/home/b_ob");
    EXPECT_EQ(valueOf(user, "_GECOS"), "a_b");
    EXPECT_EQ(valueOf(user, "_LoginShell"), "/bin/b:sh");
    const auto lines = RecordCapture::matching("Replacing colons with underscores in ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("INFO"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("_HomeDirectory:/home/b:ob"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("DEBUG"), std::string::npos) << lines[1];
}

TEST_F(UserPrepare, PasswordSyncSource)
{
    struct Row {
        const char* name;
        Attrs attrs;
        const char* source;
    };
    const std::vector<Row> rows = {
        {"hash prefix first", {{"altSecurityIdentities", "kivPasswordHash:h"}, {"_AltPasswordHash", "a"}, {"unixUserPassword", "u"}}, "altSecurityIdentities"},
        {"alt hash", {{"_AltPasswordHash", "a"}, {"unixUserPassword", "u"}, {"msSFU30Password", "s"}}, "_AltPasswordHash"},
        {"unix password", {{"unixUserPassword", "u"}, {"msSFU30Password", "s"}}, "unixUserPassword"},
        {"sfu", {{"msSFU30Password", "s"}, {"altSecurityIdentities", "X509:a"}}, "msSFU30Password"},
        {"none", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ADObject user = alice();
        for (const auto& [name, value] : row.attrs)
            user[name] = value;
        prepare(user);
        EXPECT_EQ(valueOf(user, "_PwSync"), row.source);
    }
    schema->zoneObject = userWith({{"_ZonePwSync", "unixUserPassword"}});
    ADObject zoned = alice();
    zoned["altSecurityIdentities"] = "kivPasswordHash:h";
    prepare(zoned);
    EXPECT_EQ(valueOf(zoned, "_PwSync"), "unixUserPassword");

    ADObject named = alice();
    named["_userPrincipalName"] = "alice@VEXO.TEST";
    named["unixUserPassword"] = "u";
    prepare(named);
    EXPECT_FALSE(named.attributeExists("_NtlmName", false));
    EXPECT_FALSE(named.attributeExists("_PwSync", false));
}

TEST_F(UserPrepare, NtlmNameNeedsAKnownDomain)
{
    RecordCapture capture("base.objecthelper.user");
    scope.agent.ntlmNames.clear();
    ADObject unknown = alice();
    prepare(unknown);
    EXPECT_FALSE(unknown.attributeExists("_NtlmName", false));
    EXPECT_EQ(RecordCapture::count("UPN has unknown domain=alice@VEXO.TEST"), 1u);
    scope.agent.ntlmNames["VEXO.TEST"] = "";
    ADObject nameless = alice();
    prepare(nameless);
    EXPECT_EQ(RecordCapture::count("User's NTLM domain name unknown: UPN=alice@VEXO.TEST Domain=VEXO.TEST"), 1u);
    ADObject kept = alice();
    kept["_NtlmName"] = "OTHER\\alice";
    prepare(kept);
    EXPECT_EQ(valueOf(kept, "_NtlmName"), "OTHER\\alice");
}

TEST_F(UserPrepare, CachedCopyKeepsItsValues)
{
    ADObject cached = cachedAlice();
    for (const char* name : {"_passwordHash", "_passwordSalt", "_hashTimestamp", "_userServiceTicket", "_ticketUsn",
                             "_userSalt", "_UserRealShell", "_preferAdLogin", "_SysRightsFromUserGroups",
                             "_primaryGroup", "_unixGroups", "_MSPAMTGTExpireTime", "_maxPwdAge",
                             "_maxPwdAgeDisplay", "_minPwdAge"})
        cached[name] = std::string("cached") + name;
    cached["pwdLastSet"] = "5";
    cached["_groupSidList"] = "S-1-5-21-1-2-3-513";
    cached.setIndexed(true);

    ADObject fresh = alice();
    prepare(fresh, cached);
    for (const char* name : {"_passwordHash", "_passwordSalt", "_hashTimestamp", "_userServiceTicket", "_ticketUsn",
                             "_userSalt", "_UserRealShell", "_preferAdLogin", "_SysRightsFromUserGroups",
                             "_primaryGroup", "_unixGroups"})
        EXPECT_EQ(valueOf(fresh, name), std::string("cached") + name) << name;
    EXPECT_EQ(valueOf(fresh, "pwdLastSet"), "5");
    EXPECT_EQ(valueOf(fresh, "_groupSidList"), "S-1-5-21-1-2-3-513");
    EXPECT_FALSE(fresh.attributeExists("_MSPAMTGTExpireTime", false));
    EXPECT_EQ(valueOf(fresh, "_updateMembershipNeeded"), "TRUE");  // never acquired
    EXPECT_NE(valueOf(fresh, "_maxPwdAgeDisplay"), "cached_maxPwdAgeDisplay");
    EXPECT_TRUE(fresh.isIndexed());

    ScopedKey msPam("microsoft.pam.privilege.escalation.enabled", "true", "false");
    ADObject fake = alice();
    fake["_FakeObject"] = "TRUE";
    prepare(fake, cached);
    EXPECT_EQ(valueOf(fake, "_MSPAMTGTExpireTime"), "cached_MSPAMTGTExpireTime");
    EXPECT_EQ(valueOf(fake, "_maxPwdAge"), "cached_maxPwdAge");
    EXPECT_EQ(valueOf(fake, "_maxPwdAgeDisplay"), "cached_maxPwdAgeDisplay");
    EXPECT_EQ(valueOf(fake, "_minPwdAge"), "cached_minPwdAge");

    // A copy read from a cache keeps its own directory values; only the
    // secrets and the membership come from the older copy.
    DBStore store;
    VexoCache cache(&store);
    ADObject fromCache = alice();
    fromCache.get()->m_cache = &cache;
    fromCache["pwdLastSet"] = "9";
    prepare(fromCache, cached);
    EXPECT_EQ(valueOf(fromCache, "pwdLastSet"), "9");
    EXPECT_FALSE(fromCache.attributeExists("_userServiceTicket", false));
    EXPECT_EQ(valueOf(fromCache, "_passwordHash"), "cached_passwordHash");
    EXPECT_EQ(valueOf(fromCache, "_unixGroups"), "cached_unixGroups");
}

TEST_F(UserPrepare, IndexDecision)
{
    RecordCapture capture("base.objecthelper.user", Logger::TRACE);
    ADObject cached = cachedAlice();
    cached["canonicalName"] = "vexo.test/Users/Alice";

    // An object kept under another key and not extended (an extended object
    // loses its alternate key with the extension).
    ADObject otherKey = alice();
    otherKey["_AltKey"] = "0102030405060708090a0b0c0d0e0f10";
    schema->answer(noObject());
    prepare(otherKey, cached, 0);
    EXPECT_FALSE(otherKey.isIndexed());

    ADObject renamed = alice();
    renamed["canonicalName"] = "vexo.test/Users/Alice2";
    prepare(renamed, cached, 0x07);
    EXPECT_FALSE(renamed.isIndexed());
    EXPECT_EQ(helper.cleared, std::vector<std::string>{"CN=Alice,CN=Users,DC=vexo,DC=test"});
    EXPECT_EQ(RecordCapture::count("re-writing indexes for Alice"), 1u);

    // Renamed without 0x02: the flag stays.
    ADObject quiet = alice();
    quiet["canonicalName"] = "vexo.test/Users/Alice2";
    prepare(quiet, cached, 0x01);
    EXPECT_TRUE(quiet.isIndexed());

    ADObject same = alice();
    same["canonicalName"] = "vexo.test/Users/Alice";
    prepare(same, cached, 0x07);
    EXPECT_TRUE(same.isIndexed());
    EXPECT_EQ(RecordCapture::count("using existing indexes for Alice"), 2u);
    EXPECT_EQ(helper.cleared.size(), 1u);

    // The names count even when the change numbers differ.
    ADObject newerName = cached.clone();
    newerName["uSNChanged"] = "200";
    newerName["sAMAccountName"] = "alice2";
    EXPECT_TRUE(helper.indexChanged(cached, newerName));
    ADObject newerUsn = cached.clone();
    newerUsn["uSNChanged"] = "200";
    EXPECT_FALSE(helper.indexChanged(cached, newerUsn));
    ADObject emptyUid = alice();
    ADObject absentUid = alice();
    emptyUid["_Uid"];
    EXPECT_FALSE(helper.indexChanged(absentUid, emptyUid));
}

TEST_F(UserPrepare, BulkFetchLeavesTheShellUndecided)
{
    NetworkState::threadContext().inBulkFetch = true;
    ADObject user = alice();
    prepare(user);
    NetworkState::threadContext().inBulkFetch = false;
    EXPECT_EQ(valueOf(user, "_PartialUserInfo"), "TRUE");
    EXPECT_FALSE(user.attributeExists("_ZoneVisible", false));
}

TEST_F(UserPrepare, SameResultWhateverTheLogLevel)
{
    std::vector<std::vector<std::string>> results;
    for (int level : {Logger::TRACE, Logger::ERROR}) {
        RecordCapture capture("base.objecthelper.user", level);
        RecordCapture groups("base.objecthelper.user.groups", level);
        ADObject user = alice();
        user.removeAttribute("_dn");
        user["msDS-ResultantPSO"] = "CN=pso,DC=vexo,DC=test";
        ADObject cached = alice();
        cached.removeAttribute("_dn");
        cached["_groupSidList"] = "S-1-5-21-1-2-3-513";
        EXPECT_NO_THROW(prepare(user, cached));
        std::vector<std::string> values;
        for (const char* name : {"_UnixName", "_GECOS", "_maxPwdAge", "_minPwdAge", "_LoginShell",
                                 "_updateMembershipNeeded", "_ZoneVisible"})
            values.push_back(valueOf(user, name));
        results.push_back(values);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0][0], "alice");
}

TEST_F(UserPrepare, BaseHelperForwardsPersonObjects)
{
    ADObject cached = alice();
    cached["_passwordHash"] = "secret";
    cached["_userSalt"] = "salt";
    ADObject fresh = alice();
    ObjectHelper::instance().preserveCachedAttrs(fresh, cached, 0x07);
    EXPECT_EQ(valueOf(fresh, "_passwordHash"), "secret");
    EXPECT_EQ(valueOf(fresh, "_userSalt"), "salt");

    ADObject none = noObject();
    EXPECT_THROW(UserObjectHelper::instance().preserveCachedAttrs(none, cached, 7), SystemException);
    ADObject noCached = noObject();
    EXPECT_NO_THROW(UserObjectHelper::instance().preserveCachedAttrs(fresh, noCached, 7));
    ADObject kept = alice();
    kept["_passwordHash"] = "mine";
    EXPECT_TRUE(preserveAttr(kept, cached, "_passwordHash"));
    EXPECT_EQ(valueOf(kept, "_passwordHash"), "mine");
    EXPECT_FALSE(preserveAttr(kept, cached, "_nothing"));
}

}  // namespace
}  // namespace vexo::test
