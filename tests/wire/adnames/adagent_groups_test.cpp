// The agent's answers to the membership code: the NTLM authentication list,
// outbound trusts of a user, the domain of a SID, the lookup by SID without
// a directory, forgetting a user's saved keys, and the group walk's limits.
#include "agent_fixture.h"

#include <krb5/krb5.h>

#include "objecthelper/pac_update.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

class ADAgentGroups : public AgentTest {};

TEST_F(ADAgentGroups, NtlmAuthListIgnoresCase)
{
    set("pam.ntlm.auth.domains", "example.com OTHER.ORG");
    RecordCapture capture("base.adagent");
    EXPECT_TRUE(agent->inNtlmAuthList("EXAMPLE.COM"));
    EXPECT_TRUE(agent->inNtlmAuthList("other.org"));
    EXPECT_FALSE(agent->inNtlmAuthList("partner.net"));
    EXPECT_EQ(RecordCapture::count("Found domain in Ntlm Auth List: EXAMPLE.COM"), 1u);
}

// A made-up user goes by its DN's domain, a foreign one by the SID of its
// parent link; any other user is no user of an outbound trust.
TEST_F(ADAgentGroups, OutboundTrustOfAUser)
{
    struct Row {
        const char* dn;
        const char* marker;  // the attribute set to "TRUE"
        const char* parent;
        bool def;
        bool expected;
    };
    const Row rows[] = {
        {"CN=a,DC=partner,DC=net", nullptr, nullptr, true, false},
        {"CN=a,DC=partner,DC=net", "_FakeObject", nullptr, false, true},
        {"CN=a,DC=example,DC=com", "_FakeObject", nullptr, true, false},
        {"CN=a,DC=unknown,DC=org", "_FakeObject", nullptr, true, true},
        {"CN=a,DC=unknown,DC=org", "_FakeObject", nullptr, false, false},
        {"CN=a,DC=example,DC=com", "_Foreign", "S-1-5-21-4-5-6-1104", false, true},
        {"CN=a,DC=partner,DC=net", "_Foreign", "S-1-5-21-1-2-3-1104", true, false},
        {"CN=a,DC=partner,DC=net", "_Foreign", nullptr, true, false},
    };
    for (const Row& row : rows) {
        ADObject user;
        user["_dn"] = row.dn;
        if (row.marker != nullptr)
            user[row.marker] = "TRUE";
        if (row.parent != nullptr)
            user["_ParentLink"] = row.parent;
        EXPECT_EQ(agent->isOutBoundTrust(user, row.def), row.expected)
            << row.dn << " " << (row.marker ? row.marker : "") << " " << (row.parent ? row.parent : "");
    }
}

TEST_F(ADAgentGroups, DomainOfASid)
{
    EXPECT_EQ(agent->domainFromSID(SID("S-1-5-21-1-2-3-1104")), "EXAMPLE.COM");
    EXPECT_EQ(agent->domainFromSID(SID("S-1-5-21-4-5-6-1104")), "PARTNER.NET");
    EXPECT_EQ(agent->domainFromSID(SID("S-1-5-32-545")), "EXAMPLE.COM") << "well known";
    EXPECT_EQ(agent->domainFromSID(SID("S-1-5-21-1-2-3")), "") << "a domain's own SID is no account of it";
    EXPECT_EQ(agent->domainFromSID(SID()), "");
    EXPECT_FALSE(agent->isForeignSID(SID("S-1-5-21-4-5-6-1104"))) << "an entry without \"_Foreign\"";
    EXPECT_TRUE(agent->isForeignSID(SID("S-1-5-21-9-9-9-1104"))) << "a domain outside the list";
}

TEST_F(ADAgentGroups, FindBySidWithoutDirectory)
{
    RecordCapture capture("base.adagent");
    ADObject madeUp = agent->find(SID("S-99-5-21-1-2-3-1104"), nullptr, 7);
    EXPECT_FALSE(madeUp);
    // The joined domain's binding cannot be made here: the failure is
    // dropped and the answer is an empty object.
    ADObject none = agent->find(SID("S-1-5-21-1-2-3-1104"), nullptr, 7);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.attributes().empty());
    EXPECT_EQ(RecordCapture::count("Find SID: S-1-5-21-1-2-3-1104 (7)"), 1u);
}

TEST_F(ADAgentGroups, ClearAllUserAuthInfoForgetsOnlyThatPrincipal)
{
    agent->saveUserAuthInfo("alice@EXAMPLE.COM", 23, "secret", "", true);
    agent->saveUserAuthInfo("alice@EXAMPLE.COM", 17, "secret", "EXAMPLE.COMalice", true);
    agent->saveUserAuthInfo("alice@EXAMPLE.COMX", 23, "secret", "", true);
    agent->clearAllUserAuthInfo("alice@EXAMPLE.COM");
    for (const auto& [name, enctype, kept] :
         {std::tuple{"alice@EXAMPLE.COM", 23, false}, std::tuple{"alice@EXAMPLE.COM", 17, false},
          std::tuple{"alice@EXAMPLE.COMX", 23, true}}) {
        krb5_keyblock key{};
        agent->getUserAuthInfo(name, enctype, key);
        EXPECT_EQ(key.contents != nullptr, kept) << name << " " << enctype;
        if (key.contents != nullptr)
            krb5_free_keyblock_contents(agent->krbContext.get(), &key);
    }
}

// Verification off by configuration hands back no ticket; on, a client
// name that does not parse fails before any request.
TEST_F(ADAgentGroups, VerifyCredentialsOffAndUnparsableName)
{
    set("krb5.verify.credentials", "false");
    TicketHolder ticket;
    agent->verifyCredentials(agent->krbContext.get(), nullptr, "alice@EXAMPLE.COM", ticket);
    EXPECT_EQ(ticket.get(), nullptr);
    set("krb5.verify.credentials", "true");
    set("kset.host", "client.example.com");
    try {
        agent->verifyCredentials(agent->krbContext.get(), nullptr, "alice@EXAMPLE.COM@", ticket);
        ADD_FAILURE() << "no exception";
    } catch (const KerberosException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("parse client name:", 0), 0u) << error.what();
    }
    EXPECT_EQ(ticket.get(), nullptr);
}

TEST_F(ADAgentGroups, GroupWalkLimits)
{
    RecordCapture capture("base.aduser");
    ADObject user;
    user["_dn"] = "CN=alice,DC=example,DC=com";
    agent->loadParentGroups(nullptr, user, "<GUID=00>", 4, 32);
    EXPECT_EQ(RecordCapture::count("group parentage limit exceeded for CN=alice,DC=example,DC=com"), 1u);
    EXPECT_THROW(agent->loadParentGroups(nullptr, user, "<GUID=00>", 4, 0), SystemException);
}

}  // namespace
}  // namespace vexo::test
