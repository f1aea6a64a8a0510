// The agent stand-in: UPN and NTLM splitting, block lists, the domain
// information list, alternate UPN suffixes and the process-wide instance.
#include "agent_fixture.h"
#include "adnames/ntlm_separators.h"
#include "runtime/ulkexcept.h"
#include "discovery/netstate.h"

namespace vexo::test {
namespace {

class ADAgentNames : public AgentTest {};

TEST_F(ADAgentNames, UpnSuffixLists)
{
    struct Row {
        std::string black, white, suffix;
        bool blocked;
    };
    const std::vector<Row> rows = {
        {"", "", "any.org", false},
        {"", "good.org", "any.org", true},
        {"", "good.org other.org", "GOOD.ORG", false},
        {"both.org", "both.org", "both.org", true},
        {"example.com", "", "EXAMPLE.COM", true},
    };
    for (const Row& row : rows) {
        set("agentrix.excluded.upn.suffixes", row.black);
        set("agentrix.included.upn.suffixes", row.white);
        EXPECT_EQ(agent->isUpnBlocked(row.suffix), row.blocked) << row.black << "|" << row.white << "|" << row.suffix;
    }
}

TEST_F(ADAgentNames, SplitUpn)
{
    struct Row {
        std::string name;
        bool split;
        std::string account, suffix;
    };
    const std::vector<Row> rows = {
        {"jdoe", false, "jdoe", "kept"},
        {"@example.com", false, "@example.com", "kept"},
        {"jdoe@example.com", true, "jdoe", "example.com"},
        {"a@b@example.com", true, "a@b", "example.com"},
        {"a@b@nowhere.org", false, "a@b@nowhere.org", "kept"},
        {"jdoe@nowhere.org", false, "jdoe@nowhere.org", "kept"},
        {"jdoe@alt.org", true, "jdoe", "alt.org"},
        {"jdoe@MIL", true, "jdoe", "MIL"},
    };
    for (const Row& row : rows) {
        std::string account = "kept";
        std::string suffix = "kept";
        EXPECT_EQ(agent->splitUpn(row.name, account, suffix, true), row.split) << row.name;
        EXPECT_EQ(account, row.account) << row.name;
        EXPECT_EQ(suffix, row.suffix) << row.name;
    }
}

TEST_F(ADAgentNames, SplitUpnBlocksThrowAndLeaveOutputs)
{
    set("agentrix.excluded.upn.suffixes", "bad.org");
    struct Row {
        std::string name, message;
    };
    const std::vector<Row> rows = {
        {"jdoe@bad.org", "Upn suffix is blocked: bad.org"},
        {"jdoe@Blocked.Example", "domain name is blocked: Blocked.Example"},
    };
    for (const Row& row : rows) {
        std::string account = "kept";
        std::string suffix = "kept";
        try {
            agent->splitUpn(row.name, account, suffix, true);
            ADD_FAILURE() << row.name << " did not throw";
        } catch (const BaseException& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
            EXPECT_EQ(e.rc(), 1036);
            EXPECT_EQ(e.errorClass(), 23);
        }
        EXPECT_EQ(account, "kept");
        EXPECT_EQ(suffix, "kept");
        // Without the check the same names split or not, but never throw.
        EXPECT_NO_THROW(agent->splitUpn(row.name, account, suffix, false)) << row.name;
    }
}

TEST_F(ADAgentNames, NtlmBlockListsSpareTheJoinedDomain)
{
    set("agentrix.excluded.ntlm.domains", "example partner");
    EXPECT_FALSE(agent->isNtlmBlocked("EXAMPLE"));
    EXPECT_TRUE(agent->isNtlmBlocked("Partner"));
    setConfig("agentrix.excluded.ntlm.domains", "");
    set("agentrix.included.ntlm.domains", "partner");
    EXPECT_FALSE(agent->isNtlmBlocked("PARTNER"));
    EXPECT_TRUE(agent->isNtlmBlocked("OTHER"));
    EXPECT_FALSE(agent->isNtlmBlocked("example"));
}

TEST_F(ADAgentNames, ParseDomain)
{
    struct Row {
        std::string in, domainAfter, ad;
    };
    const std::vector<Row> rows = {
        {"", "EXAMPLE", "EXAMPLE.COM"},
        {"partner", "partner", "PARTNER.NET"},
        {"partner.net", "PARTNER", "partner.net"},
        {"nowhere", "nowhere", ""},
    };
    for (const Row& row : rows) {
        std::string domainArg = row.in;
        std::string ad = "kept";
        agent->parseDomain(domainArg, &ad, true);
        EXPECT_EQ(domainArg, row.domainAfter) << row.in;
        EXPECT_EQ(ad, row.ad) << row.in;
    }
    std::string blocked = "blocked.example";
    EXPECT_THROW(agent->parseDomain(blocked, nullptr, true), BaseException);
    EXPECT_EQ(blocked, "blocked.example");
    EXPECT_NO_THROW(agent->parseDomain(blocked, nullptr, false));
    EXPECT_EQ(blocked, "BLOCKNTLM");
}

TEST_F(ADAgentNames, SplitNtlmName)
{
    struct Row {
        std::string name;
        bool split;
        std::string account, ntlm, ad;
    };
    const std::vector<Row> rows = {
        {"EXAMPLE\\jdoe", true, "jdoe", "EXAMPLE", "EXAMPLE.COM"},
        {"partner+jdoe", true, "jdoe", "partner", "PARTNER.NET"},
        {"+jdoe", false, "+jdoe", "", ""},
        {"nowhere+jdoe", false, "nowhere+jdoe", "nowhere", ""},
        // x+y+name: the domain "x" first, then "x+y".
        {"nowhere+EXAMPLE/jdoe", false, "nowhere+EXAMPLE/jdoe", "nowhere+EXAMPLE", ""},
        {"example.com/Users/jdoe", true, "Users/jdoe", "EXAMPLE", "example.com"},
    };
    for (const Row& row : rows) {
        std::string account, ntlm, ad;
        EXPECT_EQ(agent->splitNtlmName(row.name, account, ntlm, ad, true), row.split) << row.name;
        EXPECT_EQ(account, row.account) << row.name;
        EXPECT_EQ(ntlm, row.ntlm) << row.name;
        EXPECT_EQ(ad, row.ad) << row.name;
    }
    set("agentrix.ntlm.separators", "\\");
    std::string account, ntlm, ad;
    EXPECT_FALSE(agent->splitNtlmName("partner+jdoe", account, ntlm, ad, true));
    EXPECT_TRUE(agent->splitNtlmName("partner\\jdoe", account, ntlm, ad, true));
}

TEST_F(ADAgentNames, NtlmSeparators)
{
    EXPECT_EQ(getNtlmSeparators(), "+/\\");
    EXPECT_EQ(getNtlmSeparator(), "+");
    set("auto.schema.separator", "#");
    EXPECT_EQ(getNtlmSeparators(), "#");
    set("agentrix.ntlm.separators", "\\");
    EXPECT_EQ(getNtlmSeparators(), "\\");
    EXPECT_EQ(getNtlmSeparator(), "\\");
}

class ADAgentDomains : public AgentTest {};

TEST_F(ADAgentDomains, KnownDomains)
{
    EXPECT_TRUE(agent->isKnownDomain("partner.net", true));
    EXPECT_TRUE(agent->isKnownDomain("EXAMPLE.COM", false));
    EXPECT_FALSE(agent->isKnownDomain("", false));
    // Outside the list and not blocked: unknown until DNS answers.
    EXPECT_FALSE(agent->isKnownDomain("nowhere.org", true));
    EXPECT_THROW(agent->isKnownDomain("BLOCKED.example", true), BaseException);
    EXPECT_TRUE(agent->isKnownDomain("BLOCKED.example", false));
    agent->started = false;
    EXPECT_TRUE(agent->isKnownDomain("nowhere.org", true));
    EXPECT_THROW(agent->isKnownDomain("blocked.example", true), BaseException);
}

TEST_F(ADAgentDomains, MitRealm)
{
    EXPECT_TRUE(agent->isMitRealm("mitrealm.org"));
    EXPECT_FALSE(agent->isMitRealm("partner.net"));
    EXPECT_FALSE(agent->isMitRealm(""));
    // A second entry of the same name with the placeholder SID still counts.
    addDomainEntry(*agent, "PARTNER.NET", MIT_REALM_PLACEHOLDER_SID, 2);
    EXPECT_TRUE(agent->isMitRealm("PARTNER.NET"));
    agent->started = false;
    EXPECT_FALSE(agent->isMitRealm("mitrealm.org"));
}

TEST_F(ADAgentDomains, OutboundOnlyTrust)
{
    struct Row {
        std::string domain;
        bool def, expected;
    };
    const std::vector<Row> rows = {
        {"partner.net", false, true},   {"PARTNER.NET", false, true}, {"mitrealm.org", false, true},
        {"example.com", true, false},   {"", true, false},            {"blocked.example", true, false},
        {"nowhere.org", true, true},    {"nowhere.org", false, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(agent->isOutboundOnlyTrust(row.domain, row.def), row.expected) << row.domain << " " << row.def;

    ADObject noDirection;
    noDirection["cn"] = "NODIR.ORG";
    agent->domainInfo->push_back(noDirection);
    EXPECT_FALSE(agent->isOutboundOnlyTrust("nodir.org", true));

    agent->outboundTrustState = 1;
    EXPECT_TRUE(agent->isOutboundOnlyTrust("partner.net", false));
    agent->outboundTrustState = 2;
    EXPECT_FALSE(agent->isOutboundOnlyTrust("partner.net", true));
    agent->outboundTrustState = 0;
    agent->domainInfo->clear();
    EXPECT_FALSE(agent->isOutboundOnlyTrust("partner.net", true));
}

TEST_F(ADAgentDomains, AlternateUpnForests)
{
    struct Row {
        std::string suffix;
        int mask;
        std::vector<std::string> forests;
    };
    const std::vector<Row> rows = {
        {"example.com", 0, {}},   // the joined domain and forest
        {"Partner.Net", 0, {}},   // a known domain
        {"ALT.ORG", 3, {"aaa.net", "example.com"}},
        {"local.org", 1, {"example.com"}},
        {"far.org", 2, {"zzz.net"}},
        {"mil", 1, {"example.com"}},
        {"MIL", 1, {"example.com"}},
        {"nowhere.org", 0, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> forests = {"stale"};
        EXPECT_EQ(agent->findAltUpnForest(row.suffix, forests, true), row.mask) << row.suffix;
        EXPECT_EQ(forests, row.forests) << row.suffix;
        std::vector<std::string> untouched = {"stale"};
        EXPECT_EQ(agent->findAltUpnForest(row.suffix, untouched, false), row.mask) << row.suffix;
        EXPECT_EQ(untouched, std::vector<std::string>{"stale"});
        EXPECT_EQ(agent->isAltUpnSuffix(row.suffix), row.mask) << row.suffix;
    }
    // A configured suffix that another forest lists: both bits, local last.
    set("agentrix.altupns", "far.org");
    std::vector<std::string> forests;
    EXPECT_EQ(agent->findAltUpnForest("far.org", forests, true), 3);
    EXPECT_EQ(forests, (std::vector<std::string>{"zzz.net", "example.com"}));
    EXPECT_EQ(agent->isAltUpnSuffix("mil"), 0);
}

TEST(ADAgentInstance, NoneUntilCreatedThenTheSameAgent)
{
    EXPECT_EQ(ADAgent::instance(), nullptr);
    EXPECT_EQ(ADAgent::instance(false, true), nullptr);
    Props().put("kset.forest", "EXAMPLE.COM");
    // A daemon's agent names the machine's principal: the host is joined.
    Props().put("kset.files.disabled", "true");
    Props().put("kset.domain", "example.com");
    Props().put("kset.prew2k.host", "client");
    ADAgent* first = ADAgent::instance(true, true);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->daemonMode);
    EXPECT_EQ(first->forest, "EXAMPLE.COM");
    EXPECT_FALSE(first->started);
    EXPECT_EQ(first->outboundTrustState, 0);
    ASSERT_TRUE(first->domainInfo);
    EXPECT_TRUE(first->domainInfo->empty());
    EXPECT_EQ(first->machinePrincipal, "client$@EXAMPLE.COM");
    EXPECT_EQ(ADAgent::instance(true, false), first);
    EXPECT_TRUE(first->daemonMode);
    EXPECT_EQ(ADAgent::instance(), first);
}

TEST(NetworkStateBlocking, ExcludedDomainsExactMatchIgnoringCase)
{
    setConfig("agentrix.excluded.domains", "blocked.example Other.Example");
    EXPECT_TRUE(NetworkState::isDomainBlocked("BLOCKED.EXAMPLE"));
    EXPECT_TRUE(NetworkState::isDomainBlocked("other.example"));
    EXPECT_FALSE(NetworkState::isDomainBlocked("sub.blocked.example"));
    EXPECT_FALSE(NetworkState::isDomainBlocked("blocked"));
    EXPECT_FALSE(NetworkState::isDomainBlocked(""));
    setConfig("agentrix.excluded.domains", "");
    EXPECT_FALSE(NetworkState::isDomainBlocked("blocked.example"));
}

}  // namespace
}  // namespace vexo::test
