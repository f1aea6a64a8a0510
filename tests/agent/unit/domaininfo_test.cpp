// The domain-information list: the questions about domains and SIDs, the
// trust filter of discovery, the two dumps and the "trusts" setting.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "agent/domain_info.h"
#include "objecthelper/objecthelper.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/namespace_root.h"

namespace vexo::test {
namespace {

class AgentDomainInfo : public JoinedAgent {};

TEST_F(AgentDomainInfo, ForeignDomainRows)
{
    addJoinedAndTrust();
    ADObject inForest = domainEntry("DC=child,DC=vexo,DC=test", "Domain-DNS", "CHILD.VEXO.TEST", "S-1-5-21-4-5-6",
                                    0x20, 3, 2);
    add(inForest);
    RecordCapture capture("base.adagent.domaininfo");
    struct Row {
        const char* domain;
        int expected;
    } const rows[] = {
        {"", 2}, {"VEXO.TEST", 0}, {"vexo.test", 0}, {"trust.test", 1}, {"Child.Vexo.Test", 0}, {"nowhere.test", 2},
    };
    for (const Row& row : rows)
        EXPECT_EQ(agent().isForeignDomain(row.domain), row.expected) << row.domain;
    EXPECT_EQ(RecordCapture::count("isForeignDomain: Domain nowhere.test not in map"), 1u);
    EXPECT_EQ(RecordCapture::count("not in map"), 1u) << "the lower-case joined name is found through its entry";

    EXPECT_FALSE(agent().isForeignSID(SID(std::string("S-1-5-32-544"))));
    EXPECT_FALSE(agent().isForeignSID(SID(std::string(kJoinedSid) + "-1105")));
    EXPECT_TRUE(agent().isForeignSID(SID(std::string(kTrustSid) + "-500")));
    EXPECT_TRUE(agent().isForeignSID(SID(std::string("S-1-5-21-9-9-9-500")))) << "a domain outside the map";
}

TEST_F(AgentDomainInfo, OutboundAndMitRealmRows)
{
    ADAgent& made = agent();
    EXPECT_FALSE(made.isOutboundOnlyTrust("trust.test", true)) << "an empty list";
    addJoinedAndTrust();
    ADObject outbound =
        domainEntry("CN=out.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "OUT.TEST", "S-1-5-21-1-2-3", 8, 2, 2);
    add(outbound);
    ADObject realm = domainEntry("CN=mit.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "MIT.TEST",
                                 MIT_REALM_PLACEHOLDER_SID, 0, 2, 3);
    add(realm);
    EXPECT_FALSE(made.isOutboundOnlyTrust("vexo.test", true));
    EXPECT_TRUE(made.isOutboundOnlyTrust("unknown.test", true));
    EXPECT_FALSE(made.isOutboundOnlyTrust("unknown.test", false));
    EXPECT_TRUE(made.isOutboundOnlyTrust("out.test", false));
    EXPECT_FALSE(made.isOutboundOnlyTrust("trust.test", true));
    EXPECT_TRUE(made.isOutBoundTrust(SID(std::string("S-1-5-21-1-2-3-1000")), false));
    EXPECT_FALSE(made.isOutBoundTrust(SID(std::string(kJoinedSid) + "-1000"), true)) << "the joined domain's SID";

    ADObject fake;
    fake["_dn"] = "CN=ann,CN=Users,DC=out,DC=test";
    fake["_FakeObject"] = "TRUE";
    EXPECT_TRUE(made.isOutBoundTrust(fake, false));
    ADObject foreign;
    foreign["_dn"] = "CN=S-1-5-21-1-2-3-1000,CN=ForeignSecurityPrincipals,DC=vexo,DC=test";
    foreign["_Foreign"] = "TRUE";
    RecordCapture capture("base.adagent.domaininfo");
    EXPECT_FALSE(made.isOutBoundTrust(foreign, true)) << "no parent link";
    EXPECT_EQ(RecordCapture::count("user " + std::string(foreign["_dn"]) + " is foreign with no parentLink"), 1u);
    foreign["_ParentLink"] = "S-1-5-21-1-2-3-1000";
    EXPECT_TRUE(made.isOutBoundTrust(foreign, false));

    made.outboundTrustState = 2;
    EXPECT_FALSE(made.isOutboundOnlyTrust("out.test", true)) << "the last discovery took no outbound trust";

    EXPECT_TRUE(made.isMitRealm("mit.test"));
    made.started = false;
    EXPECT_FALSE(made.isMitRealm("mit.test")) << "before post-start";
}

TEST_F(AgentDomainInfo, DomainFromSidRows)
{
    addJoinedAndTrust();
    RecordCapture capture("diag.base.adagent.domaininfo", Logger::DIAG);
    ADAgent& made = agent();
    EXPECT_EQ(made.domainFromSID(SID(std::string("S-1-5-32-544"))), "VEXO.TEST") << "well known";
    EXPECT_EQ(made.domainFromSID(SID(std::string(kJoinedSid) + "-1105")), "VEXO.TEST");
    EXPECT_EQ(made.domainFromSID(SID(std::string(kTrustSid) + "-1105")), "TRUST.TEST");
    EXPECT_TRUE(directory->calls("search").empty()) << "mapped SIDs ask no directory";

    const std::string history = "S-1-5-21-1111-2222-3333-1105";
    const std::string escaped = SID(history).toEscapedString();
    const std::string filter = "(&(!(objectCategory=ForeignSecurityPrincipal))(|(objectSid=" + escaped +
                               ")(sidHistory=" + escaped + ")))";
    directory->put(Guid(std::string("e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1")), "CN=erin,CN=Users,DC=vexo,DC=test", {});
    directory->listFor(filter, {"CN=erin,CN=Users,DC=vexo,DC=test"});
    EXPECT_EQ(made.domainFromSID(SID(history)), "VEXO.TEST");
    const std::vector<DirectoryCall> searches = directory->calls("search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].filter, filter);
    EXPECT_EQ(searches[0].base, "");
    EXPECT_EQ(searches[0].scope, 2);
    EXPECT_EQ(searches[0].attrs, "1.1,objectCategory");
    EXPECT_EQ(searches[0].server, kGcServer);
    EXPECT_EQ(RecordCapture::count("SID: " + history +
                                   " not found in domain info map, searching the GC for sidHistory and foreign "
                                   "security principals"),
              1u);

    RecordCapture debug("base.adagent.domaininfo");
    directory->fail("search", Failure::ldap(51));
    EXPECT_EQ(made.domainFromSID(SID(std::string("S-1-5-21-4444-5555-6666-7"))), "");
    EXPECT_EQ(RecordCapture::count("domainFromSID search failed: "), 1u);
}

TEST_F(AgentDomainInfo, SkipDomainOrTrustRows)
{
    ADAgent& made = agent();
    property("pam.ntlm.auth.domains", "NTLM.TEST");
    ADObjectList list;
    list->push_back(domainEntry("DC=child,DC=vexo,DC=test", "Domain-DNS", "CHILD.VEXO.TEST", "S-1-5-21-4-5-6", 0x20,
                                3, 2));
    const auto trust = [](const std::string& dn, int attributes, int direction, int type) {
        return domainEntry(dn, "Trusted-Domain", "X", "S-1-5-21-7-7-7", attributes, direction, type);
    };
    const std::string here = "CN=x,CN=System,DC=vexo,DC=test";
    struct Row {
        const char* name;
        ADObject trust;
        bool skip;
        std::string message;
    } rows[] = {
        {"EMPTY.TEST", ADObject(), true, "Skipping TDO EMPTY.TEST: Trust object is empty"},
        {"OFF.TEST", trust(here, 8, 0, 2), true, "Skipping TDO OFF.TEST: Trust is disabled"},
        {"CHILD.VEXO.TEST", trust(here, 0x20, 3, 2), true,
         "Skipping TDO CHILD.VEXO.TEST: Within forest bit set and domainDNS exists"},
        {"NTLM.TEST", trust(here, 0x20, 3, 2), false, ""},
        {"NTLM.TEST", trust(here, 0x8, 3, 2), false, ""},
        {"EXT.TEST", trust("CN=x,CN=System,DC=child,DC=vexo,DC=test", 0, 3, 2), true,
         "Skipping External forest trust TDO EXT.TEST: S-1-5-21-7-7-7"},
        {"NTLM.TEST", trust(here, 0, 3, 2), false, ""},
        {"UNKNOWN.TEST", trust(here, 0, 3, 2), true,
         "rejecting domain UNKNOWN.TEST.  Blocked, not in DNS or our domain list"},
        {"DOWN.TEST", trust(here, 0, 3, 1), true,
         "Skipping TDO DOWN.TEST (S-1-5-21-7-7-7) because of an unsupported trust type: 1"},
        {"DCE.TEST", trust(here, 0, 3, 4), true,
         "Skipping TDO DCE.TEST (S-1-5-21-7-7-7) because of an unsupported trust type: 4"},
    };
    for (Row& row : rows) {
        RecordCapture capture("base.adagent.domaininfo");
        EXPECT_EQ(made.skipDomainOrTrust(row.name, row.trust, list), row.skip) << row.name;
        if (!row.message.empty())
            EXPECT_EQ(RecordCapture::count(row.message), 1u) << row.message;
        else
            EXPECT_EQ(RecordCapture::count("Skipping"), 0u) << row.name;
    }
}

TEST_F(AgentDomainInfo, ListOperations)
{
    ADObjectList list;
    list->push_back(domainEntry("DC=vexo,DC=test", "Domain-DNS", "ignored", kJoinedSid, 0x20, 3, 2));
    list->push_back(domainEntry("CN=t,CN=System,DC=vexo,DC=test", "Trusted-Domain", "trust.test", kTrustSid, 8, 3, 2));
    list->push_back(domainEntry("CN=t2,CN=System,DC=vexo,DC=test", "Trusted-Domain", "TRUST.TEST", kTrustSid, 8, 3, 2));
    EXPECT_EQ(domainInfoName(list->front()), "VEXO.TEST") << "a Domain-DNS entry is named by its DN";
    EXPECT_TRUE(ADAgent::isDomainInList("VEXO.TEST", list, true));
    EXPECT_FALSE(ADAgent::isDomainInList("TRUST.TEST", list, true));
    EXPECT_TRUE(ADAgent::isDomainInList("TRUST.TEST", list, false));
    EXPECT_TRUE(ADAgent::isDuplicateDomain("TRUST.TEST", list));
    EXPECT_FALSE(ADAgent::isDuplicateDomain("VEXO.TEST", list));
    ADObject taken = ADAgent::extractDomainFromList("TRUST.TEST", list);
    EXPECT_EQ(std::string(taken["_dn"]), "CN=t,CN=System,DC=vexo,DC=test");
    EXPECT_EQ(list->size(), 2u);
    ADObject none = ADAgent::extractDomainFromList("NONE.TEST", list);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.attributes().empty());
    EXPECT_EQ(list->size(), 2u);

    RecordCapture capture("base.adagent.domaininfo");
    ADObject entry;
    EXPECT_EQ(agent().setDomainSite("NOSITE.TEST", entry, "outbound trust"), "");
    EXPECT_FALSE(entry.attributeExists("_SITE", false)) << "no site, no attribute";
    EXPECT_EQ(RecordCapture::count("Site for outbound trust NOSITE.TEST: "), 1u);
}

// A Domain-DNS entry, a foreign forest trust with its forest information
// and a Kerberos realm of another kind.
ADObjectList dumpedList()
{
    ADObjectList list;
    ADObject joined = domainEntry("DC=vexo,DC=test", "Domain-DNS", "VEXO.TEST", kJoinedSid, 0x20, 3, 2);
    joined["nETBIOSName"] = "VEXO";
    joined["_SITE"] = "Default-First-Site-Name";
    list->push_back(joined);
    ADObject forest = domainEntry("CN=trust.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "TRUST.TEST",
                                  kTrustSid, 8, 3, 2);
    forest["flatName"] = "TRUST";
    forest["_Foreign"] = "TRUE";
    forest["msDS-TrustForestTrustInfo"] = forestTrustInfo({"alt.example", "trust.test"});
    list->push_back(forest);
    ADObject realm = domainEntry("CN=mit.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "MIT.TEST",
                                 MIT_REALM_PLACEHOLDER_SID, 0, 2, 3);
    realm["_Foreign"] = "TRUE";
    list->push_back(realm);
    return list;
}

TEST_F(AgentDomainInfo, DumpsMatchTheirGoldenTexts)
{
    const std::string text = DomainListToString("Domains:", dumpedList());
    const std::string expected =
        "Domains:\n"
        "DC=vexo,DC=test\n"
        "    CN                          = VEXO.TEST\n"
        "    SID                         = S-1-5-21-100-200-300\n"
        "    TRUST_ATTRS                 = 0x20\n"
        "    TRUST_DIRECTION             = 3\n"
        "    TRUST_TYPE                  = 2\n"
        "    NTLM NAME                   = VEXO\n"
        "    LOCAL FOREST                = YES\n"
        "CN=trust.test,CN=System,DC=vexo,DC=test\n"
        "    CN                          = TRUST.TEST\n"
        "    SID                         = S-1-5-21-700-800-900\n"
        "    TRUST_ATTRS                 = 0x8\n"
        "    TRUST_DIRECTION             = 3\n"
        "    TRUST_TYPE                  = 2\n"
        "    NTLM NAME                   = TRUST\n"
        "    LOCAL FOREST                = NO\n"
        "msDS-TrustForestTrustInfo: : number of ALTUPN suffixes = 2\n"
        "\talt.example\n"
        "\ttrust.test\n"
        "\n"
        "CN=mit.test,CN=System,DC=vexo,DC=test\n"
        "    CN                          = MIT.TEST\n"
        "    SID                         = S-1-5-21-11-11-11\n"
        "    TRUST_ATTRS                 = 0x0\n"
        "    TRUST_DIRECTION             = 2\n"
        "    TRUST_TYPE                  = 3\n"
        "    NTLM NAME                   = \n"
        "    LOCAL FOREST                = NO";
    EXPECT_EQ(text, expected);

    const ADObjectList planted = dumpedList();
    for (vexo::ADObject entry : *planted)
        add(entry);
    EXPECT_EQ(agent().dumpDomainInfo("Domains:"), expected + "\n");

    {
        RecordCapture capture("base.adagent.domaininfo");
        DumpDomainList("Discovered", "VEXO.TEST", dumpedList());
        const std::vector<std::string> lines = RecordCapture::take();
        ASSERT_GE(lines.size(), 5u);
        EXPECT_NE(lines[0].find("Discovered VEXO.TEST (size=3)"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("DC=vexo,DC=test"), std::string::npos);
        EXPECT_NE(lines[2].find("    CN                           = VEXO.TEST"), std::string::npos) << lines[2];
        EXPECT_NE(lines[8].find("    LOCAL FOREST                 = YES"), std::string::npos) << lines[8];
        EXPECT_EQ(RecordCapture::count("PREFIX ID"), 0u) << "the hierarchy is not loaded";
    }
    {
        RecordCapture capture("base.adagent.domaininfo", Logger::INFO);
        DumpDomainList("Discovered", "VEXO.TEST", dumpedList());
        EXPECT_TRUE(RecordCapture::take().empty()) << "DEBUG off: no line";
    }
}

// The "trusts" setting in a data directory of the test's own.
// The cache is a setting, and only root saves settings: each test runs as
// root of a user namespace of its own.
class AgentTrustsCache : public AgentSettingsFiles {
protected:
    std::string file() { return readWhole("trusts"); }
};

TEST_F(AgentTrustsCache, RoundTripKeepsOnlyWholeEntries)
{
    vexo::test::runAsNamespaceRoot([&] {
        ADObjectList list;
        ADObject noSite = domainEntry("DC=vexo,DC=test", "Domain-DNS", "VEXO.TEST", kJoinedSid, 0x20, 3, 2);
        noSite["nETBIOSName"] = "VEXO";
        list->push_back(noSite);
        ADObject bothNames = domainEntry("CN=trust.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "TRUST.TEST",
                                         kTrustSid, 8, 3, 2);
        bothNames["nETBIOSName"] = "TRUSTNB";
        bothNames["flatName"] = "TRUSTFLAT";
        bothNames["_Foreign"] = "TRUE";
        bothNames["_SITE"] = "Remote";
        list->push_back(bothNames);
        ADObject noNetbios = domainEntry("CN=nonb.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "NONB.TEST",
                                         "S-1-5-21-1-2-3", 8, 3, 2);
        noNetbios["_SITE"] = "Far";
        list->push_back(noNetbios);
        ADObject realm = domainEntry("CN=mit.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "MIT.TEST",
                                     MIT_REALM_PLACEHOLDER_SID, 0, 2, 3);
        realm["flatName"] = "MIT";
        realm["_Foreign"] = "TRUE";
        list->push_back(realm);

        WriteTrustsCache(list);
        EXPECT_EQ(file(),
                  "DC=vexo,DC=test|VEXO.TEST|S-1-5-21-100-200-300|32|3|2|VEXO|FALSE|\n"
                  "CN=trust.test,CN=System,DC=vexo,DC=test|TRUST.TEST|S-1-5-21-700-800-900|8|3|2|TRUSTNB|TRUE|Remote\n"
                  "CN=nonb.test,CN=System,DC=vexo,DC=test|NONB.TEST|S-1-5-21-1-2-3|8|3|2||FALSE|Far\n"
                  "CN=mit.test,CN=System,DC=vexo,DC=test|MIT.TEST|S-1-5-21-11-11-11|0|2|3|MIT|TRUE|")
            << "the settings layer keeps the value without its last line feed";

        clearSettingsCache();
        RecordCapture capture("base.adagent.domaininfo");
        ADObjectList read;
        EXPECT_FALSE(ReadTrustsCache(read)) << "one line is bad";
        ASSERT_EQ(read->size(), 3u);
        EXPECT_EQ(RecordCapture::count("skipping bad cached trust entry: CN=nonb.test,CN=System,DC=vexo,DC=test|"
                                       "NONB.TEST|S-1-5-21-1-2-3|8|3|2||FALSE|Far"),
                  1u);
        EXPECT_EQ(RecordCapture::count("split into 9 items"), 4u);
        for (vexo::ADObject entry : *read)
            EXPECT_NE(std::string(entry["nETBIOSName"]), "FALSE") << std::string(entry["cn"]);
        auto it = read->begin();
        EXPECT_EQ(std::string((*it)["cn"]), "VEXO.TEST");
        EXPECT_FALSE(it->attributeExists("_SITE", false));
        ++it;
        EXPECT_EQ(std::string((*it)["nETBIOSName"]), "TRUSTNB");
        EXPECT_EQ(std::string((*it)["_SITE"]), "Remote");
        EXPECT_EQ(std::string((*it)["_Foreign"]), "TRUE");
        EXPECT_EQ(it->getSID().toString(), kTrustSid);
        ++it;
        EXPECT_EQ(std::string((*it)["cn"]), "MIT.TEST");
        EXPECT_EQ(std::string((*it)["trustType"]), "3");
    });
}

TEST_F(AgentTrustsCache, UnsafeEntriesAreLeftOutAndLongValuesKept)
{
    vexo::test::runAsNamespaceRoot([&] {
        ADObjectList list;
        ADObject unsafe = domainEntry("CN=x,CN=System,DC=vexo,DC=test", "Trusted-Domain", "EVIL|X", kTrustSid, 8, 3, 2);
        unsafe["flatName"] = "EVIL";
        list->push_back(unsafe);
        for (int i = 0; i < 20; ++i) {
            ADObject entry = domainEntry("CN=t" + std::to_string(i) + ",CN=System,DC=vexo,DC=test", "Trusted-Domain",
                                         "T" + std::to_string(i) + ".TEST", "S-1-5-21-1-2-" + std::to_string(i),
                                         8, 3, 2);
            entry["flatName"] = "T" + std::to_string(i);
            list->push_back(entry);
        }
        RecordCapture capture("base.adagent.domaininfo");
        WriteTrustsCache(list);
        EXPECT_EQ(RecordCapture::count("skipping unsafe cn value for EVIL|X"), 1u);
        const std::string written = file();
        EXPECT_GT(written.size(), 1024u);
        EXPECT_EQ(written.find("EVIL"), std::string::npos);

        clearSettingsCache();
        ADObjectList read;
        EXPECT_TRUE(ReadTrustsCache(read));
        EXPECT_EQ(read->size(), 20u);

        ADObjectList none;
        WriteTrustsCache(none);
        clearSettingsCache();
        ADObjectList empty;
        EXPECT_FALSE(ReadTrustsCache(empty)) << "an empty cache";
    });
}

}  // namespace
}  // namespace vexo::test
