// Account-name forms: one table of names against the stand-in agent,
// compared through toString and the pending error text.
#include "agent_fixture.h"
#include "adnames/adnames.h"

#include <utility>

namespace vexo::test {
namespace {

struct FormRow {
    const char* label;
    std::string name;
    std::vector<std::pair<std::string, std::string>> config;
    std::string expected;  // toString
    std::string error;     // pending block text, "" for none
};

std::string line(const std::string& name, const char* type, const std::string& domain, bool blocked = false)
{
    return "name: " + name + " type=" + type + " domain=" + domain + (blocked ? " (blocked)" : "") + "\n";
}

std::string head(const std::string& name)
{
    return "ADNames: " + name + "\n";
}

const std::string kGuid = "<GUID=0123456789abcdef0123456789abcdef>";

std::vector<FormRow> formRows()
{
    const std::string sidRef = " <sid=S-1-5-21-1-2-3-500>";
    const std::string dnKnown = "CN=u,DC=example,DC=com";
    const std::string dnUnknown = "CN=u,DC=unknown,DC=org";
    const std::string dnBlocked = "CN=u,DC=blocked,DC=example";
    return {
        {"bare", "jdoe", {}, head("jdoe") + line("jdoe", "SAM", "EXAMPLE.COM"), ""},
        {"empty", "", {}, "ADNames: \nname:  type=SAM domain=EXAMPLE.COM\n", ""},
        {"upn_default_order",
         "jdoe@example.com",
         {},
         head("jdoe@example.com") + line("jdoe", "SAMDOM", "example.com") +
             line("jdoe@example.com", "UPN", "example.com"),
         ""},
        {"upn_first_when_configured",
         "jdoe@example.com",
         {{"agentrix.krb5.principal", "Upn"}},
         head("jdoe@example.com") + line("jdoe@example.com", "UPN", "example.com") +
             line("jdoe", "SAMDOM", "example.com"),
         ""},
        {"upn_two_at_signs",
         "a@b@example.com",
         {},
         head("a@b@example.com") + line("a@b", "SAMDOM", "example.com") +
             line("a@b@example.com", "UPN", "example.com"),
         ""},
        {"guid_39", kGuid, {}, head(kGuid) + line(kGuid, "GUID", ""), ""},
        {"guid_40_is_sam", kGuid + "0", {}, head(kGuid + "0") + line(kGuid + "0", "SAM", "EXAMPLE.COM"), ""},
        {"sid_keeps_blank", sidRef, {}, head(sidRef) + line(sidRef, "SID", ""), ""},
        {"dn_known", dnKnown, {}, head(dnKnown) + line(dnKnown, "FQDN", "EXAMPLE.COM"), ""},
        {"dn_unknown",
         dnUnknown,
         {},
         head(dnUnknown) + line(dnUnknown, "FQDN", "UNKNOWN.ORG") + line(dnUnknown, "SAM", "EXAMPLE.COM"),
         ""},
        {"dn_blocked_form_carries_block",
         dnBlocked,
         {},
         head(dnBlocked) + line(dnBlocked, "FQDN", "BLOCKED.EXAMPLE", true),
         "domain name is blocked: BLOCKED.EXAMPLE"},
        {"spn_host",
         "host/web01.example.com",
         {},
         head("host/web01.example.com") + line("host/web01.example.com", "SPN", "example.com"),
         ""},
        {"spn_other_service",
         "http/web01.example.com",
         {},
         head("http/web01.example.com") + line("http/web01.example.com", "SPN", "example.com") +
             line("http/web01.example.com", "SAM", "EXAMPLE.COM"),
         ""},
        {"spn_configured_service",
         "http/web01.example.com",
         {{"agentrix.krb5.service.principals", "HTTP"}},
         head("http/web01.example.com") + line("http/web01.example.com", "SPN", "example.com"),
         ""},
        {"spn_realm",
         "cifs/web01.example.com@EXAMPLE.COM",
         {},
         head("cifs/web01.example.com@EXAMPLE.COM") + line("cifs/web01.example.com", "SPN", "EXAMPLE.COM"),
         ""},
        {"spn_short",
         "host/web01",
         {},
         head("host/web01") + line("host/web01", "SHORT_SPN", "EXAMPLE.COM") + line("host/web01", "SAM", "EXAMPLE.COM"),
         ""},
        {"spn_blocked_realm",
         "host/web01.example.com@BLOCKED.EXAMPLE",
         {},
         head("host/web01.example.com@BLOCKED.EXAMPLE") +
             line("host/web01.example.com", "SPN", "BLOCKED.EXAMPLE", true),
         ""},
        {"canonical_known",
         "example.com/Users/jdoe",
         {},
         head("example.com/Users/jdoe") + line("example.com/Users/jdoe", "SHORT_SPN", "EXAMPLE.COM") +
             line("example.com/Users/jdoe", "CANONICAL", "example.com") + line("Users/jdoe", "NTLM", "example.com"),
         ""},
        {"canonical_blocked",
         "blocked.example/Users/jdoe",
         {},
         head("blocked.example/Users/jdoe") + line("blocked.example/Users/jdoe", "SHORT_SPN", "EXAMPLE.COM"),
         "Domain is blocked: blocked.example"},
        {"ntlm_backslash",
         "EXAMPLE\\jdoe",
         {},
         head("EXAMPLE\\jdoe") + line("jdoe", "NTLM", "EXAMPLE.COM"),
         ""},
        {"ntlm_lower_prefix", "partner+jdoe", {}, head("partner+jdoe") + line("jdoe", "NTLM", "PARTNER.NET"), ""},
        {"ntlm_unknown_prefix", "nobody+jdoe", {}, head("nobody+jdoe") + line("nobody+jdoe", "SAM", "EXAMPLE.COM"), ""},
        {"ntlm_blocked",
         "PARTNER+jdoe",
         {{"agentrix.excluded.ntlm.domains", "partner"}},
         "ADNames: PARTNER+jdoe Unknown!\n",
         "Domain is blocked: PARTNER"},
        {"upn_blocked_suffix",
         "jdoe@badsuffix.com",
         {{"agentrix.excluded.upn.suffixes", "BadSuffix.com"}},
         "ADNames: jdoe@badsuffix.com Unknown!\n",
         "Upn suffix is blocked: badsuffix.com"},
        {"upn_blocked_domain",
         "jdoe@blocked.example",
         {},
         "ADNames: jdoe@blocked.example Unknown!\n",
         "domain name is blocked: blocked.example"},
        {"upn_unknown_suffix",
         "jdoe@nowhere.org",
         {},
         head("jdoe@nowhere.org") + line("jdoe@nowhere.org", "SAM", "EXAMPLE.COM"),
         ""},
        {"mit_realm",
         "jdoe@mitrealm.org",
         {},
         head("jdoe@mitrealm.org") + line("jdoe@mitrealm.org", "MIT", "EXAMPLE.COM"),
         ""},
        {"altupn_own_forest_first",
         "jdoe@ALT.org",
         {},
         head("jdoe@ALT.org") + line("jdoe@ALT.org", "ALTUPN", "example.com") +
             line("jdoe@ALT.org", "ALTUPN", "aaa.net"),
         ""},
        {"altupn_other_forest",
         "jdoe@far.org",
         {},
         head("jdoe@far.org") + line("jdoe@far.org", "ALTUPN", "zzz.net"),
         ""},
        {"altupn_configured_default_mil",
         "jdoe@Mil",
         {},
         head("jdoe@Mil") + line("jdoe@Mil", "ALTUPN", "example.com"),
         ""},
    };
}

class ADNamesForms : public AgentTest {};

TEST_F(ADNamesForms, TableOfNames)
{
    for (const FormRow& row : formRows()) {
        for (const auto& [key, value] : row.config)
            set(key, value);
        const ADNames names(agent.get(), row.name);
        EXPECT_EQ(names.toString(), row.expected) << row.label;
        std::string error = "unchanged";
        EXPECT_EQ(names.getErrorText(error), !row.error.empty()) << row.label;
        EXPECT_EQ(error, row.error.empty() ? "unchanged" : row.error) << row.label;
        for (const auto& entry : row.config)
            setConfig(entry.first, "");
    }
}

TEST_F(ADNamesForms, BlockedFormKeepsReasonAndOutlivesParser)
{
    ADNameFormPtr kept;
    {
        ADNames names(agent.get(), "host/web01.example.com@BLOCKED.EXAMPLE");
        ASSERT_EQ(names.forms.size(), 1u);
        kept = names.forms.front();
        EXPECT_TRUE(names.done);
    }
    EXPECT_EQ(kept->type, ADNAME_SPN);
    EXPECT_EQ(kept->blockReason, "domain name is blocked: BLOCKED.EXAMPLE");
}

TEST_F(ADNamesForms, FindAndTypeNames)
{
    ADNames names(agent.get(), "jdoe@example.com");
    ASSERT_NE(names.find(ADNAME_UPN), names.forms.end());
    EXPECT_EQ((*names.find(ADNAME_UPN))->name, "jdoe@example.com");
    EXPECT_EQ(names.find(ADNAME_SAM), names.forms.end());
    set("agentrix.excluded.upn.suffixes", "badsuffix.com");
    ADNames none(agent.get(), "jdoe@badsuffix.com");
    EXPECT_TRUE(none.forms.empty());
    EXPECT_EQ(none.find(ADNAME_SAM), none.forms.end());

    const std::vector<std::pair<int, const char*>> rows = {
        {0, "Unknown"}, {1, "NTLM"},     {2, "UPN"},  {3, "ALTUPN"}, {4, "SAMDOM"},
        {5, "MIT"},     {6, "SPN"},      {7, "CANONICAL"}, {8, "FQDN"}, {9, "GUID"},
        {10, "SID"},    {11, "SAM"},     {12, "SHORT_SPN"}, {13, "<Not Implemented>"}, {-1, "<Not Implemented>"},
    };
    for (const auto& [type, text] : rows)
        EXPECT_STREQ(ADNames::typeName(type), text) << type;
}

TEST_F(ADNamesForms, BeforeStartEveryDomainIsKnown)
{
    agent->started = false;
    ADNames names(agent.get(), "jdoe@anything.org");
    EXPECT_EQ(names.toString(),
              head("jdoe@anything.org") + line("jdoe", "SAMDOM", "anything.org") +
                  line("jdoe@anything.org", "UPN", "anything.org"));
    // Blocks still apply before start-up.
    ADNames blocked(agent.get(), "CN=u,DC=blocked,DC=example");
    EXPECT_EQ(blocked.toString(), head("CN=u,DC=blocked,DC=example") +
                                      line("CN=u,DC=blocked,DC=example", "FQDN", "BLOCKED.EXAMPLE", true));
}

TEST(ADNamesNoAgent, NullAgentGivesPlainForms)
{
    ADNames names(nullptr, "jdoe@example.com");
    EXPECT_EQ(names.toString(), head("jdoe@example.com") + line("jdoe@example.com", "SAM", ""));
}

}  // namespace
}  // namespace vexo::test
