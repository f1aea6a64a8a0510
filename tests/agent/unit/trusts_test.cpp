// Trust discovery over the scripted global catalog: the first call from the
// "trusts" setting, the local-only mode, the decisions per trust, the walk
// into a trusted forest, walks cut short, the publication rules, duplicates, the re-read of
// a trust, the sources of NetBIOS names, and krb5.conf before start-up
// completed (after it: tests/agent/sandbox/trusts_krb5conf_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/agent_kerberos_ops.h"
#include "agent/domain_info.h"
#include "discovery/directory_access.h"
#include "msrpc/ntlmdomainmap.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/trust_fixture.h"
#include "tests/net/support/memdirectory.h"
#include "tests/runtime/record_capture.h"

#include <ldap.h>

namespace vexo::test {
namespace {

class AgentTrusts : public TrustDiscoveryAgent {};

TEST_F(AgentTrusts, FirstCallAnswersFromTheCacheThenSearches)
{
    ADAgent& made = agent();
    saveSetting("trusts",
                "CN=trust.test,CN=System,DC=vexo,DC=test|TRUST.TEST|S-1-5-21-700-800-900|8|3|2|TRUST|TRUE|Far\n",
                1, 1, 1);
    joinedDomainDns();
    directory->forgetCalls();
    RecordCapture capture("base.adagent.domaininfo");
    EXPECT_FALSE(made.updateDomainInfoMap());
    // The local forest's suffixes are read again; no trust is searched.
    EXPECT_TRUE(directory->calls("pagedSearch").empty()) << "no trust search";
    EXPECT_TRUE(directory->calls("search").empty()) << "no trust search";
    std::map<std::string, ADObject> map = published();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(text(map["TRUST.TEST"], "_SITE"), "Far");
    EXPECT_EQ(made.ntlmDomainMap->getADDomain("TRUST"), "TRUST.TEST");
    EXPECT_EQ(RecordCapture::count("Using domainInfoMap from cache"), 1u);

    EXPECT_TRUE(made.updateDomainInfoMap());
    EXPECT_EQ(directory->calls("pagedSearch").size(), 1u) << "the second call searches";
    map = published();
    ASSERT_EQ(map.size(), 1u);
    ADObject joined = map["VEXO.TEST"];
    EXPECT_EQ(text(joined, "trustDirection"), "3");
    EXPECT_EQ(text(joined, "trustAttributes"), "32");
    EXPECT_EQ(text(joined, "trustType"), "2");
    EXPECT_EQ(made.outboundTrustState.load(), 2);
    EXPECT_NE(Props().get("kset.trusts", "").find("DC=vexo,DC=test|VEXO.TEST|"), std::string::npos)
        << Props().get("kset.trusts", "");
}

TEST_F(AgentTrusts, LocalDomainOnlyKeepsTheStoredName)
{
    ADAgent& made = agent();
    property("agentrix.ldap.trust.local.domain.only", "Yes");
    property("kset.hostsid", "S-1-5-21-100-200-300-1105");
    property("agentrix.ntlm.domains", "vexo.test:VEXO");
    made.ntlmDomainMap->loadDomainsFile();
    joinedDomainDns();
    const std::string before = Props().get("kset.trusts", "");
    RecordCapture capture("base.adagent.domaininfo");
    EXPECT_TRUE(made.updateDomainInfoMap());
    const ADObjectList list = made.getDomainInfoList();
    ASSERT_EQ(list->size(), 1u);
    ADObject only = list->front();
    EXPECT_EQ(text(only, "cn"), "vexo.test") << "as the setting stores it";
    EXPECT_EQ(only.getSID().toString(), "S-1-5-21-100-200-300");
    EXPECT_EQ(text(only, "nETBIOSName"), "VEXO");
    EXPECT_EQ(made.outboundTrustState.load(), 2);
    EXPECT_EQ(Props().get("kset.trusts", ""), before) << "the cache is not written";
    EXPECT_EQ(RecordCapture::count("tolvenor.conf set to disable domain trust discovery  "
                                   "(agentrix.ldap.trust.local.domain.only = true)"),
              1u);
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
}

TEST_F(AgentTrusts, DecisionsPerTrust)
{
    struct Row {
        const char* name;
        int attributes, direction, type;
        std::vector<std::pair<std::string, std::string>> properties;
        bool kept;
        std::string direction_after;
        std::string foreign;
    } rows[] = {
        // The TDO goes, the forest domain's Domain-DNS entry stays.
        {"CHILD.VEXO.TEST", 0x20, 3, 2, {}, true, "3", ""},
        {"TRUST.TEST", 0, 1, 2, {{"agentrix.skip.inbound.trusts", "true"}}, false, "", ""},
        {"TRUST.TEST", 0, 1, 2, {}, true, "1", "TRUE"},
        {"OUT.TEST", 0x8, 3, 2, {{"agentrix.one-way.x-forest.trust.force", "out.test"}}, true, "2", "TRUE"},
        {"OUT.TEST", 0x4, 2, 2, {}, true, "2", "TRUE"},
        {"MIT.TEST", 0, 2, 3, {}, true, "2", "TRUE"},
        {"DOWN.TEST", 0, 3, 1, {}, false, "", ""},
        {"DCE.TEST", 0, 3, 4, {}, false, "", ""},
        {"TRUST.TEST", 0, 3, 2, {{"agentrix.ldap.trust.enabled", "false"}}, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [key, value] : row.properties)
            property(key, value);
        forgetEntries();
        fresh(true);
        if (std::string(row.name) == "CHILD.VEXO.TEST")
            entry("2", "DC=child,DC=vexo,DC=test", "Domain-DNS", {{"_SID", {"S-1-5-21-4-5-6"}}});
        joinedDomainDns();
        tdo("3", row.name, row.attributes, row.direction, row.type);
        ADAgent& made = agent();
        RecordCapture capture("base.adagent.domaininfo");
        try {
            made.updateDomainInfoMap();
        } catch (const TryAgainException& error) {
            ADD_FAILURE() << error.what();
        }
        std::map<std::string, ADObject> map = published();
        EXPECT_EQ(map.count(row.name), row.kept ? 1u : 0u);
        if (row.kept) {
            EXPECT_EQ(text(map[row.name], "trustDirection"), row.direction_after);
            EXPECT_EQ(text(map[row.name], "_Foreign"), row.foreign);
        }
        if (std::string(row.name) == "MIT.TEST") {
            EXPECT_EQ(map[row.name].getSID().toString(), MIT_REALM_PLACEHOLDER_SID);
            EXPECT_TRUE(made.isMitRealm("MIT.TEST"));
        }
        if (std::string(row.name) == "CHILD.VEXO.TEST") {
            EXPECT_EQ(RecordCapture::count("Removing duplicate of a forest domain from list CHILD.VEXO.TEST"), 1u);
            EXPECT_EQ(text(map["CHILD.VEXO.TEST"], "trustAttributes"), "32");
            EXPECT_EQ(text(map["CHILD.VEXO.TEST"], "trustType"), "2");
        }
        for (const auto& [key, value] : row.properties)
            property(key, "");
    }
}

TEST_F(AgentTrusts, PartitionsWithoutSidAreNoDomains)
{
    ADAgent& made = agent();
    joinedDomainDns();
    entry("6", "DC=DomainDnsZones,DC=vexo,DC=test", "Domain-DNS", {});
    entry("8", "DC=ForestDnsZones,DC=vexo,DC=test", "Domain-DNS", {});
    EXPECT_TRUE(made.updateDomainInfoMap());
    std::map<std::string, ADObject> map = published();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("VEXO.TEST"), 1u);
}

TEST_F(AgentTrusts, TwoWayForestTrustBringsTheRemoteDomains)
{
    ADAgent& made = agent();
    joinedDomainDns();
    tdo("3", "PARTNER.TEST", 0x8, 3, 2);
    // The remote forest's global catalog: a trust to its child domain.
    ADObject child("CN=child.partner.test,CN=System,DC=partner,DC=test");
    child["objectCategory"].add(std::string(kCategoryPrefix) + "Trusted-Domain" + kCategorySuffix);
    child["cn"].add("child.partner.test");
    child["trustType"].add("2");
    child["trustAttributes"].add("32");
    child["trustDirection"].add("3");
    child["flatName"].add("CHILD");
    MemDirectory::installDirectory("partner.test", {child}, MemDirectory::GC_SERVICE);
    MemDirectory::installDirectory("child.partner.test", {}, MemDirectory::GC_SERVICE);
    EXPECT_TRUE(made.updateDomainInfoMap());
    std::map<std::string, ADObject> map = published();
    ASSERT_EQ(map.count("PARTNER.TEST"), 1u);
    EXPECT_EQ(text(map["PARTNER.TEST"], "_Foreign"), "TRUE");
    EXPECT_EQ(text(map["PARTNER.TEST"], "nETBIOSName"), "PARTNER");
    EXPECT_EQ(made.ntlmDomainMap->getADDomain("PARTNER"), "PARTNER.TEST");
    ASSERT_EQ(map.count("CHILD.PARTNER.TEST"), 1u) << "the remote domain appended and walked";
    EXPECT_EQ(text(map["CHILD.PARTNER.TEST"], "_Foreign"), "TRUE");
    EXPECT_EQ(text(map["CHILD.PARTNER.TEST"], "trustDirection"), "3");
    EXPECT_EQ(text(map["CHILD.PARTNER.TEST"], "nETBIOSName"), "CHILD");
    ASSERT_FALSE(ops.opened.empty());
    EXPECT_EQ(ops.opened.front(), "PARTNER.TEST dc ") << "the remote forest's NetBIOS names";
}

TEST_F(AgentTrusts, PublicationRules)
{
    ADAgent& made = agent();
    {
        RecordCapture capture("base.adagent.domaininfo");
        try {
            made.updateDomainInfoMap();
            ADD_FAILURE() << "an empty map published";
        } catch (const TryAgainException& error) {
            EXPECT_EQ(std::string(error.what()), "No trusts found");
        }
        EXPECT_EQ(RecordCapture::count("Unable to discover any trusted domains including our own!"), 1u);
    }
    joinedDomainDns();
    fresh(false);
    EXPECT_TRUE(made.updateDomainInfoMap());
    const std::string cache = Props().get("kset.trusts", "");

    // A forest whose trusts cannot be read: one failure; the list is not
    // longer than the map, so nothing changes.
    tdo("3", "PARTNER.TEST", 0x8, 3, 2);
    MemDirectory::installFailure("partner.test", 32);
    fresh(false);
    try {
        made.updateDomainInfoMap();
        ADD_FAILURE() << "published with failures";
    } catch (const TryAgainException& error) {
        EXPECT_EQ(std::string(error.what()), "New trusted domain info discarded due to failures");
    }
    EXPECT_EQ(published().size(), 1u);
    EXPECT_EQ(Props().get("kset.trusts", ""), cache);

    // Disconnected: the map stays.
    setDnsUp(false);
    try {
        made.updateDomainInfoMap();
        ADD_FAILURE() << "searched while disconnected";
    } catch (const TryAgainException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Skipping trusted domains update because the system is in disconnected mode");
    }
    EXPECT_EQ(published().size(), 1u);
}

// A discovery that cannot finish leaves the map and the "trusts" setting as
// they were: disconnected before the search, disconnected while the list is
// walked, and shutting down.
TEST_F(AgentTrusts, InterruptedWalkKeepsMapAndCache)
{
    ADAgent& made = agent();
    joinedDomainDns();
    EXPECT_TRUE(made.updateDomainInfoMap());
    const std::string cache = Props().get("kset.trusts", "");
    ASSERT_FALSE(cache.empty());

    // The forest trust comes first in the answer; opening its binding is
    // when the network goes away.
    forgetEntries();
    tdo("3", "PARTNER.TEST", 0x8, 3, 2);
    joinedDomainDns();
    MemDirectory::installDirectory("partner.test", {}, MemDirectory::GC_SERVICE);
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void()> onOpen;
        std::string expected;
    } cases[] = {
        {"disconnected before", [] { setDnsUp(false); }, nullptr,
         "Skipping trusted domains update because the system is in disconnected mode"},
        {"disconnected during", nullptr, [] { setDnsUp(false); },
         "Stopping trusted domains update because the system is in disconnected mode"},
        {"shutting down", [&made] { made.shuttingDown = true; }, nullptr,
         "Stopping trusted domain update because system is shutting down"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        fresh(false);
        directory->forgetCalls();
        if (row.before)
            row.before();
        ops.onOpen = row.onOpen;
        try {
            made.updateDomainInfoMap();
            ADD_FAILURE() << "the discovery finished";
        } catch (const TryAgainException& error) {
            EXPECT_EQ(std::string(error.what()), row.expected);
        }
        ops.onOpen = nullptr;
        made.shuttingDown = false;
        setDnsUp(true);
        const std::map<std::string, ADObject> map = published();
        EXPECT_EQ(map.size(), 1u);
        EXPECT_EQ(map.count("VEXO.TEST"), 1u);
        EXPECT_EQ(Props().get("kset.trusts", ""), cache);
    }
    // Before the walk nothing was asked of the directory.
    setDnsUp(false);
    directory->forgetCalls();
    EXPECT_THROW(made.updateDomainInfoMap(), TryAgainException);
    EXPECT_TRUE(directory->calls("pagedSearch").empty());
    EXPECT_TRUE(directory->calls("search").empty());
    setDnsUp(true);
}

// One forest whose trusts cannot be read: the list is published when it is
// longer than the map, with false for the failure.
TEST_F(AgentTrusts, LongerListPublishedDespiteAFailure)
{
    ADAgent& made = agent();
    joinedDomainDns();
    EXPECT_TRUE(made.updateDomainInfoMap());
    ASSERT_EQ(published().size(), 1u);

    tdo("3", "PARTNER.TEST", 0x8, 3, 2);
    tdo("4", "TRUST.TEST", 0x4, 1, 2);
    MemDirectory::installFailure("partner.test", LDAP_SERVER_DOWN);
    fresh(false);
    RecordCapture capture("base.adagent.domaininfo");
    EXPECT_FALSE(made.updateDomainInfoMap());
    const std::map<std::string, ADObject> map = published();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.count("TRUST.TEST"), 1u);
    EXPECT_EQ(map.count("PARTNER.TEST"), 0u) << "the unreachable forest";
    EXPECT_EQ(RecordCapture::count("Trusted domain discovery completed with 1 failures"), 1u);
    EXPECT_EQ(RecordCapture::count("Trusted domain count: Current=1 New=2"), 1u);
    EXPECT_EQ(RecordCapture::count("PARTNER.TEST unavailable. Some forest and domain trust relationships may be "
                                   "unavailable"),
              1u);
    EXPECT_NE(Props().get("kset.trusts", "").find("|TRUST.TEST|"), std::string::npos);
}

// Two objects of one domain: the later one stays.
TEST_F(AgentTrusts, DuplicatesKeepTheLater)
{
    ADAgent& made = agent();
    joinedDomainDns();
    const auto trust = [&](const std::string& guidDigit, const std::string& rdn, int direction) {
        entry(guidDigit, "CN=" + rdn + ",CN=System,DC=vexo,DC=test", "Trusted-Domain",
              {{"cn", {"trust.test"}},
               {"trustAttributes", {"4"}},
               {"trustDirection", {std::to_string(direction)}},
               {"trustType", {"2"}},
               {"flatName", {"TRUST"}}});
    };
    trust("3", "trust.test", 1);
    trust("4", "trust.test2", 2);
    RecordCapture capture("base.adagent.domaininfo");
    EXPECT_TRUE(made.updateDomainInfoMap());
    const ADObjectList list = made.getDomainInfoList();
    int named = 0;
    for (ADObject item : *list) {
        if (text(item, "cn") != "TRUST.TEST")
            continue;
        ++named;
        EXPECT_EQ(std::string(item["_dn"]), "CN=trust.test2,CN=System,DC=vexo,DC=test");
        EXPECT_EQ(text(item, "trustDirection"), "2");
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(RecordCapture::count("Found duplicate trusted domain entry: TRUST.TEST!"), 1u);
}

// A trust object without "trustAttributes" is read again from a controller
// of its domain; when that read finds nothing the trust is dropped.
TEST_F(AgentTrusts, TrustWithoutAttributesReadAgain)
{
    ADAgent& made = agent();
    // The global catalog lists the trust; the controller has no such object.
    auto catalog = std::make_shared<Directory>();
    const std::string dn = "CN=trust.test,CN=System,DC=vexo,DC=test";
    const std::string category = std::string(kCategoryPrefix) + "Trusted-Domain" + kCategorySuffix;
    catalog->put(Guid(std::string(32, '3')), dn,
                 {{"objectCategory", {category}}, {"cn", {"trust.test"}}, {"trustDirection", {"3"}},
                  {"trustType", {"2"}}});
    catalog->listFor(kTrustFilter, {dn});
    made.gcBinding->setBinding(std::make_unique<DirectoryBinding>(catalog, "VEXO.TEST", true, kGcServer));
    directory->answerEmpty(dn);
    RecordCapture capture("base.adagent.domaininfo");
    try {
        made.updateDomainInfoMap();
    } catch (const TryAgainException& error) {
        EXPECT_EQ(std::string(error.what()), "No trusts found") << "the one trust was dropped";
    }
    EXPECT_EQ(published().count("TRUST.TEST"), 0u);
    EXPECT_EQ(RecordCapture::count("Can't find trust information for TRUST.TEST"), 1u);
    std::vector<std::string> reads;
    for (const DirectoryCall& call : directory->calls("fetch"))
        reads.push_back(call.base);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), dn), 1) << "the object was read again";
}

// The NetBIOS name of a trusted domain: the configured map, the trust's
// "flatName", or none at all.
TEST_F(AgentTrusts, NetbiosNameSources)
{
    struct Row {
        const char* what;
        const char* configured;
        const char* flatName;
        std::string expected;
    } rows[] = {
        {"configured", "trust.test:TMAP", nullptr, "TMAP"},
        {"flatName", "", "TFLAT", "TFLAT"},
        {"missing", "", nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ADAgent& made = agent();
        property("agentrix.ntlm.domains", row.configured);
        made.ntlmDomainMap = std::make_unique<NtlmDomainMap>(getLogger("base.adagent"));
        made.ntlmDomainMap->loadDomainsFile();
        forgetEntries();
        fresh(true);
        joinedDomainDns();
        DirAttributes attributes{{"cn", {"trust.test"}},
                                 {"trustAttributes", {"4"}},
                                 {"trustDirection", {"1"}},
                                 {"trustType", {"2"}}};
        if (row.flatName != nullptr)
            attributes["flatName"] = {row.flatName};
        entry("3", "CN=trust.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", attributes);
        RecordCapture capture("base.adagent.domaininfo");
        EXPECT_TRUE(made.updateDomainInfoMap());
        std::map<std::string, ADObject> map = published();
        ASSERT_EQ(map.count("TRUST.TEST"), 1u);
        EXPECT_EQ(map["TRUST.TEST"].attributeExists("nETBIOSName", true), !row.expected.empty());
        EXPECT_EQ(text(map["TRUST.TEST"], "nETBIOSName"), row.expected);
        EXPECT_EQ(RecordCapture::count("Unable to discover NTLM domain name for TRUST.TEST.Please add it to the "
                                       "domain.conf mapping file"),
                  row.expected.empty() ? 1u : 0u);
    }
}

TEST_F(AgentTrusts, Krb5ConfWaitsForStartUp)
{
    ADAgent& made = agent();
    made.started = false;
    try {
        made.updateKrb5ConfWithDomains();
        ADD_FAILURE() << "krb5.conf before start-up";
    } catch (const TryAgainException& error) {
        EXPECT_EQ(std::string(error.what()), "start up not complete");
    }
    made.started = true;
}

}  // namespace
}  // namespace vexo::test
