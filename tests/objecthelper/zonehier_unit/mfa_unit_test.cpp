// The MFA lists of zones without a hierarchy: matching objects against a
// list of names, the required users and groups, the rescue users, and the
// refresh cycle of the MFA groups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/legacyzonemfa.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/timequeue.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/autounit/auto_world.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

const char* const STAFF_SID = "S-1-5-21-1-2-3-2001";

// The name parser's agent: the joined domain, a trusted one and a blocked
// one; groups answered by account name.
class MfaAgent : public AutoAgent {
public:
    MfaAgent()
    {
        ntlmNames["OTHER.TEST"] = "OTHER";
        ntlmNames["BLOCKED.TEST"] = "BLOCKED";
        for (const char* name : {"VEXOLAB.TEST", "OTHER.TEST"})
            bindings[name] = nullptr;
        altSuffixes.insert("alt.example");
    }
    NameAgent* nameAgent() override { return this; }
    bool splitNtlmName(const std::string& name, std::string& account, std::string& ntlmDomain,
                       std::string& adDomain, bool checkBlocked) override
    {
        if (checkBlocked && name.rfind("BLOCKED\\", 0) == 0)
            throw BaseException(__FILE__, __LINE__, "NTLM domain BLOCKED is blocked", 1036);
        return AutoAgent::splitNtlmName(name, account, ntlmDomain, adDomain, checkBlocked);
    }
    void parseName(std::string& name, std::string& domain) override
    {
        std::string account;
        std::string suffix;
        if (splitUpn(name, account, suffix, false)) {
            name = account;
            domain = toUpper(suffix);
        }
    }
};

ADObject person(const std::string& dn, const std::string& sam)
{
    ADObject user(dn);
    user["_objectCategory"] = "Person";
    user["sAMAccountName"] = sam;
    user["_UnixName"] = sam;
    return user;
}

ADObject joinedUser()
{
    ADObject user = person("CN=vx-u1,OU=vexo,DC=vexolab,DC=test", "vx-u1");
    user["userPrincipalName"] = "vx-u1@vexolab.test";
    user.setSID("S-1-5-21-1-2-3-1105");
    user.setGuid(Guid(guidFromString("0102030405060708090a0b0c0d0e0f10")));
    return user;
}

ADObject trustedUser() { return person("CN=vx-u1,CN=Users,DC=other,DC=test", "vx-u1"); }

TEST(MfaLists, ObjectInListByNameForm)
{
    MfaAgent agent;
    struct Row {
        std::vector<std::string> list;
        bool joined;
        bool trusted;
    };
    const Row rows[] = {
        {{"VX-U1"}, true, true},
        {{"VEXOLAB\\vx-u1"}, true, false},
        {{"OTHER\\vx-u1"}, false, true},
        {{"vx-u1@VEXOLAB.TEST"}, true, false},
        {{"vexolab.test/vexo/vx-u1"}, true, false},
        {{"cn=vx-u1,ou=vexo,dc=vexolab,dc=test"}, true, false},
        {{"<SID=S-1-5-21-1-2-3-1105>"}, true, false},
        {{"<GUID=0102030405060708090a0b0c0d0e0f10>"}, true, false},
        {{"vx-u1@alt.example"}, false, false},
        {{"host/vx-u1.vexolab.test"}, false, false},
        {{"someone", "BLOCKED\\vx-u1", "vx-u1"}, true, true},
        {{}, false, false},
    };
    for (const Row& row : rows) {
        ADObject joined = joinedUser();
        ADObject trusted = trustedUser();
        const std::string what = row.list.empty() ? "(empty)" : row.list.front();
        EXPECT_EQ(IsObjectInList(joined, row.list), row.joined) << what;
        EXPECT_EQ(IsObjectInList(trusted, row.list), row.trusted) << what;
    }
    RecordCapture capture("base.legacyzone.mfa");
    ADObject joined = joinedUser();
    EXPECT_TRUE(IsObjectInList(joined, {"BLOCKED\\vx-u1", "vx-u1"}));
    EXPECT_EQ(capture.count("DEBUG base.legacyzone.mfa Name 'BLOCKED\\vx-u1' is from NTLM domain being blocked, "
                            "skipping."),
              1U);
    EXPECT_EQ(capture.count("isObjectInList: CN=vx-u1,OU=vexo,DC=vexolab,DC=test returns true"), 1U);
    ADObject noDN;
    noDN["sAMAccountName"] = "vx-u1";
    EXPECT_ANY_THROW(IsObjectInList(noDN, {"vx-u1"}));
}

// A plain name on the rescue list is an account of the joined domain only;
// the required list keeps any domain.
TEST(MfaLists, RescueNamesStayInTheJoinedDomain)
{
    MfaAgent agent;
    ScopedKey rescue("agentrix.legacyzone.mfa.rescue.users", "vx-u1");
    ScopedKey required("agentrix.legacyzone.mfa.required.users", "vx-u1");
    ADObject joined = joinedUser();
    ADObject trusted = trustedUser();
    CacheOps ops = 7;
    EXPECT_TRUE(IsMfaRescueUser(joined));
    EXPECT_FALSE(IsMfaRescueUser(trusted));
    EXPECT_TRUE(IsMfaRequiredUser(trusted, ops));
    ScopedKey everyone("agentrix.legacyzone.mfa.rescue.users", "*");
    EXPECT_TRUE(IsMfaRescueUser(trusted));
    ScopedKey none("agentrix.legacyzone.mfa.rescue.users", "");
    EXPECT_FALSE(IsMfaRescueUser(joined));
}

struct RequiredRow {
    const char* what;
    const char* users;
    const char* groups;
    bool withGroups;
    bool required;
};

TEST(MfaLists, RequiredUsersAndGroups)
{
    const RequiredRow rows[] = {
        {"every user", "*", "vx-staff", true, true},
        {"a member of a required group", "", "vx-staff", true, true},
        {"not a member", "", "vx-other", true, false},
        {"a group that cannot be found", "", "vx-missing", true, true},
        {"a missing group, a user without groups", "", "vx-missing", false, false},
        {"a group without a SID is skipped", "", "vx-nosid vx-staff", true, true},
        {"only a group without a SID", "", "vx-nosid", true, false},
        {"no lists", "", "", true, false},
        {"a name with its domain, looked up by name", "", "vx-gone@vexolab.test", true, true},
    };
    for (const RequiredRow& row : rows) {
        MfaAgent agent;
        ScopedKey noFetch("agentrix.get.group.membership", "false");
        ScopedKey users("agentrix.legacyzone.mfa.required.users", row.users);
        ScopedKey groups("agentrix.legacyzone.mfa.required.groups", row.groups);
        ADObject staff("CN=vx-staff,OU=vexo,DC=vexolab,DC=test");
        staff["_SID"] = STAFF_SID;
        ADObject other("CN=vx-other,OU=vexo,DC=vexolab,DC=test");
        other["_SID"] = "S-1-5-21-1-2-3-2002";
        ADObject noSid("CN=vx-nosid,OU=vexo,DC=vexolab,DC=test");
        noSid["cn"] = "vx-nosid";
        agent.byAttr = {{"vx-staff", staff}, {"vx-other", other}, {"vx-nosid", noSid}};
        ADObject user = joinedUser();
        if (row.withGroups)
            user["_groupSidList"] = ADValues{"S-1-5-21-1-2-3-513", STAFF_SID};
        CacheOps ops = 7;
        EXPECT_EQ(IsMfaRequiredUser(user, ops), row.required) << row.what;
        if (std::string(row.users) == "*") {
            EXPECT_TRUE(agent.attrSearches.empty()) << "no group lookups for every user";
        }
    }
}

TEST(MfaLists, RefusedInAHierarchicalZone)
{
    runInChild([] {
        MfaAgent agent;
        ZoneHierarchy::instance().hierarchical = true;
        ADObject user = joinedUser();
        CacheOps ops = 7;
        for (const auto& call : {std::function<void()>([&] { (void)IsMfaRequiredUser(user, ops); }),
                                 std::function<void()>([&] { (void)IsMfaRescueUser(user); })}) {
            try {
                call();
                ADD_FAILURE() << "no refusal";
            } catch (const SystemException& e) {
                EXPECT_STREQ(e.what(), "Next gen zone should not call into this function.");
            }
        }
        TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
        RecordCapture capture("base.legacyzone.mfa");
        RefreshMfaGroups();
        EXPECT_EQ(queue->size(), 0U) << "the cycle ends";
        EXPECT_EQ(capture.count("No need to fetch MFA groups for next gen zone."), 1U);
    });
}

TEST(MfaLists, RefreshCycle)
{
    struct Row {
        const char* interval;
        int seconds;
        bool fetched;
    };
    for (const Row& row : {Row{"0", 1800, false}, Row{"5", 300, true}, Row{"", 1800, true}}) {
        runInChild([&] {
            MfaAgent agent;
            Props().put("agentrix.legacyzone.mfa.background.fetch.interval", row.interval);
            Props().put("agentrix.legacyzone.mfa.required.groups", "vx-staff vx-missing");
            ADObject staff("CN=vx-staff,OU=vexo,DC=vexolab,DC=test");
            staff["_SID"] = STAFF_SID;
            agent.byAttr = {{"vx-staff", staff}};
            RecordCapture capture("base.legacyzone.mfa");
            RefreshMfaGroups();
            EXPECT_EQ(capture.count("Next MFA required groups update"), 0U) << "no queue, nothing posted";
            TimeQueue* queue = getTimeQueue("bg-SECOND", true, 0);
            RefreshMfaGroups();
            RefreshMfaGroups();
            EXPECT_EQ(queue->size(), 1U) << "a new post replaces the queued one";
            EXPECT_EQ(capture.count("Next MFA required groups update in " + std::to_string(row.seconds) +
                                    " seconds."),
                      2U)
                << row.interval;
            EXPECT_EQ(capture.count("Background fetching MFA groups is disabled."), row.fetched ? 0U : 3U);
            EXPECT_EQ(capture.count("MFA required group 'vx-staff' refreshed"), row.fetched ? 3U : 0U);
            EXPECT_EQ(capture.count("group 'vx-missing' not found"), row.fetched ? 3U : 0U);
        });
    }
}

}  // namespace
}  // namespace vexo::test
