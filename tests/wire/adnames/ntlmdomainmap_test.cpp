// The NTLM domain map: configured and discovered pairs, both directions.
#include "msrpc/ntlmdomainmap.h"
#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace vexo {
namespace {

class NtlmDomainMapTest : public ::testing::Test {
protected:
    void TearDown() override { configure({}); }
    static void configure(const ValueList& items) { Props().setProperty("agentrix.ntlm.domains", items, false); }
    NtlmDomainMap map{getLogger("base.adagent")};
};

TEST_F(NtlmDomainMapTest, ConfiguredPairsInAnyCase)
{
    configure({"Sales.Example.Com:SaLeS"});
    map.loadDomainsFile();
    for (const char* ntlm : {"sales", "SALES", "SaLeS"})
        EXPECT_EQ(map.getADDomain(ntlm), "SALES.EXAMPLE.COM") << ntlm;
    for (const char* ad : {"sales.example.com", "SALES.EXAMPLE.COM"})
        EXPECT_EQ(map.getNtlmDomain(ad), "SALES") << ad;
    EXPECT_EQ(map.getADDomain("other"), "");
    EXPECT_EQ(map.getNtlmDomain(""), "");
}

TEST_F(NtlmDomainMapTest, ConfigurationItems)
{
    struct Row {
        const char* item;
        const char* ad;    // looked up by this NTLM name
        const char* ntlm;
        const char* expectedAd;
    };
    configure({"nocolon", ":front", "back:", " a.example.com : AEX :third", "b.example.com: ", "c.example.com::CEX"});
    map.loadDomainsFile();
    const std::vector<Row> rows = {
        {"nocolon", "", "NOCOLON", ""},
        {"front", "", "FRONT", ""},
        {"back", "BACK", "", ""},
        {"trimmed with third piece", "A.EXAMPLE.COM", "AEX", "A.EXAMPLE.COM"},
        {"blank NTLM name", "B.EXAMPLE.COM", "", ""},
        {"empty pieces dropped", "C.EXAMPLE.COM", "CEX", "C.EXAMPLE.COM"},
    };
    for (const Row& row : rows) {
        if (row.ntlm[0] != '\0') {
            EXPECT_EQ(map.getADDomain(row.ntlm), row.expectedAd) << row.item;
        }
        if (row.ad[0] != '\0') {
            EXPECT_EQ(map.getNtlmDomain(row.ad), row.ntlm) << row.item;
        }
    }
}

// What the administrator reads about items that give no pair: each bad
// item by its own text, a blank NTLM name as a missing name.
TEST_F(NtlmDomainMapTest, ItemsWithoutAPairAreLoggedByName)
{
    configure({"nocolon", ":front", "back:", "b.example.com:   ", "good.example.com:GOOD"});
    test::RecordCapture capture("base.adagent");
    map.loadDomainsFile();
    const std::vector<std::string> records = test::RecordCapture::take();
    auto count = [&](const std::string& text) {
        return std::count_if(records.begin(), records.end(),
                             [&](const std::string& r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("Bad domain map line: "), 3);
    for (const char* item : {"nocolon", ":front", "back:"})
        EXPECT_EQ(count(std::string("Bad domain map line: ") + item), 1) << item;
    EXPECT_EQ(count("Missing name - skipping: adName=b.example.com"), 1);
    EXPECT_EQ(map.getNtlmDomain("good.example.com"), "GOOD");
}

TEST_F(NtlmDomainMapTest, ConfiguredPairHidesDiscoveredInEitherOrder)
{
    map.addMap("one.example.com", "DISC1");
    configure({"one.example.com:CONF1", "two.example.com:CONF2"});
    map.loadDomainsFile();
    map.addMap("two.example.com", "DISC2");
    EXPECT_EQ(map.getNtlmDomain("one.example.com"), "CONF1");
    EXPECT_EQ(map.getNtlmDomain("two.example.com"), "CONF2");
    EXPECT_EQ(map.getADDomain("DISC2"), "TWO.EXAMPLE.COM");

    // A reload without a pair leaves only what was discovered.
    configure({});
    map.loadDomainsFile();
    EXPECT_EQ(map.getNtlmDomain("one.example.com"), "DISC1");
    EXPECT_EQ(map.getADDomain("CONF2"), "");
}

TEST_F(NtlmDomainMapTest, AddMapSkipsEmptyNamesAndOverwrites)
{
    map.addMap("", "X");
    map.addMap("x.example.com", "");
    EXPECT_EQ(map.getADDomain("X"), "");
    EXPECT_EQ(map.getNtlmDomain("x.example.com"), "");
    map.addMap("x.example.com", "old");
    map.addMap("x.example.com", "new");
    EXPECT_EQ(map.getNtlmDomain("X.EXAMPLE.COM"), "NEW");
}

TEST_F(NtlmDomainMapTest, DomainObjectsAndDump)
{
    std::ostringstream empty;
    map.dump(empty);
    EXPECT_EQ(empty.str(), "NTLM Name to AD Domain Map: \n\nAD to NTLM Domain Map:\n");

    ADObjectList trusts;
    ADObject tdo;
    tdo["cn"] = "trusted.org";
    tdo["flatName"] = "Trusted";
    trusts->push_back(tdo);
    map.addDomainObjects(trusts, true);

    ADObjectList crossRefs;
    ADObject byNc;
    byNc["nCName"] = "DC=child,DC=example,DC=com";
    byNc["nETBIOSName"] = "CHILD";
    byNc["flatName"] = "IGNORED";
    crossRefs->push_back(byNc);
    ADObject byDn("CN=X,DC=dn,DC=example,DC=com");
    byDn["nETBIOSName"] = "DNDOM";
    crossRefs->push_back(byDn);
    map.addDomainObjects(crossRefs, false);

    EXPECT_EQ(map.getADDomain("trusted"), "TRUSTED.ORG");
    EXPECT_EQ(map.getNtlmDomain("child.example.com"), "CHILD");
    EXPECT_EQ(map.getNtlmDomain("dn.example.com"), "DNDOM");

    std::ostringstream out;
    map.dump(out);
    EXPECT_EQ(out.str(),
              "NTLM Name to AD Domain Map: \n"
              "    CHILD(NTLM) -> CHILD.EXAMPLE.COM(AD)\n"
              "    DNDOM(NTLM) -> DN.EXAMPLE.COM(AD)\n"
              "    TRUSTED(NTLM) -> TRUSTED.ORG(AD)\n"
              "\nAD to NTLM Domain Map:\n"
              "    CHILD.EXAMPLE.COM(AD) -> CHILD(NTLM)\n"
              "    DN.EXAMPLE.COM(AD) -> DNDOM(NTLM)\n"
              "    TRUSTED.ORG(AD) -> TRUSTED(NTLM)\n");
}

}  // namespace
}  // namespace vexo
