// Alternate UPN suffixes: the forest mask, the local forest's suffixes from
// its Partitions object, the trusted forests' from their forest trust
// information, and the "altupn" setting written and read back.
#include <gtest/gtest.h>


#include <map>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "net/dnscache.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/namespace_root.h"

namespace vexo::test {
namespace {

using AltMap = std::map<std::string, std::vector<std::string>>;

const char* const kPartitions = "CN=Partitions,CN=Configuration,DC=VEXO,DC=TEST";

// The joined agent with its data directory of its own, so the setting
// "altupn" is a file. Only root saves settings: the tests that save one run
// as root of a user namespace of their own.
class AgentAltUpn : public AgentSettingsFiles {
protected:
    void SetUp() override
    {
        AgentSettingsFiles::SetUp();
        ADAgent& made = agent();
        made.domain = "VEXO.TEST";
        made.forest = "VEXO.TEST";
        made.dcBinding = scripted("VEXO.TEST");
        made.gcBinding = scripted("$", kGcServer);
        made.started = true;
    }
    void partitions(const std::vector<std::string>& suffixes)
    {
        directory->put(Guid(std::string("9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a9a")), kPartitions,
                       {{"uPNSuffixes", ADValues(suffixes.begin(), suffixes.end())}});
    }
    AltMap map()
    {
        Lock lock(agent().altUpnMutex);
        return agent().altUpnSuffixes;
    }
    std::vector<std::string> forests(const std::string& suffix, int& mask)
    {
        std::vector<std::string> out{"stale"};
        mask = agent().findAltUpnForest(suffix, out, true);
        return out;
    }
};

TEST_F(AgentAltUpn, MaskRows)
{
    ADAgent& made = agent();
    ADObject known;
    known["cn"] = "Known.Test";
    made.domainInfo->push_back(known);
    made.altUpnSuffixes = {{"vexo.test", {"both.example", "vexo.test", "local.example"}},
                           {"b.forest", {"both.example", "far.example", "mil2.example"}},
                           {"a.forest", {"both.example", "known.test"}}};
    property("agentrix.altupns", "mil,MIL2.example");
    struct Row {
        const char* suffix;
        int mask;
        std::vector<std::string> forests;
    } const rows[] = {
        {"VEXO.TEST", 0, {}},
        {"vexo.test", 0, {}},
        {"known.test", 0, {}},
        {"KNOWN.TEST", 0, {}},
        {"Mil", 1, {"vexo.test"}},
        {"local.EXAMPLE", 1, {"vexo.test"}},
        {"both.example", 3, {"a.forest", "b.forest", "vexo.test"}},
        {"far.example", 2, {"b.forest"}},
        {"mil2.example", 3, {"b.forest", "vexo.test"}},
        {"none.example", 0, {}},
    };
    for (const Row& row : rows) {
        int mask = -1;
        EXPECT_EQ(forests(row.suffix, mask), row.forests) << row.suffix;
        EXPECT_EQ(mask, row.mask) << row.suffix;
        EXPECT_EQ(made.isAltUpnSuffix(row.suffix), row.mask) << row.suffix;
    }
    std::vector<std::string> untouched{"kept"};
    made.findAltUpnForest("mil", untouched, false);
    EXPECT_EQ(untouched, std::vector<std::string>{"kept"});
}

TEST_F(AgentAltUpn, LocalForestFromThePartitionsObject)
{
    vexo::test::runAsNamespaceRoot([&] {
        partitions({"Alt.Vexo.Example", "VEXO.TEST", "second.example"});
        RecordCapture capture("base.adagent.altupn");
        agent().updateLocalAltUPNAndKset();
        EXPECT_EQ(map(), (AltMap{{"vexo.test", {"alt.vexo.example", "second.example"}}}));
        EXPECT_EQ(readWhole("altupn"), "vexo.test=alt.vexo.example\nvexo.test=second.example");
        const std::vector<DirectoryCall> reads = directory->calls("fetch");
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads.back().base, kPartitions);
        EXPECT_EQ(reads.back().filter, "(objectclass=*)");
        EXPECT_EQ(reads.back().attrs, "uPNSuffixes");
        EXPECT_EQ(RecordCapture::count("ALTUPN for local forest VEXO.TEST: Alt.Vexo.Example"), 1u);
        EXPECT_EQ(agent().isAltUpnSuffix("ALT.VEXO.EXAMPLE"), 1);

        // Switched off in any letter case: an empty local list.
        property("agentrix.local.forest.altupn.lookup", "NO");
        EXPECT_TRUE(agent().updateAltUPN4LocalForest());
        EXPECT_EQ(map(), (AltMap{{"vexo.test", {}}}));
        EXPECT_EQ(RecordCapture::count("Local forest ALTUPN lookup is disabled, skip it."), 1u);
    });
}

TEST_F(AgentAltUpn, DirectoryFailureChangesNothing)
{
    vexo::test::runAsNamespaceRoot([&] {
        agent().altUpnSuffixes = {{"vexo.test", {"old.example"}}};
        agent().writeAltUPNToFile();
        directory->fail("fetch", Failure::ldap(LDAP_INSUFFICIENT_ACCESS));
        RecordCapture capture("base.adagent.altupn");
        agent().updateLocalAltUPNAndKset();
        EXPECT_EQ(map(), (AltMap{{"vexo.test", {"old.example"}}}));
        EXPECT_EQ(readWhole("altupn"), "vexo.test=old.example");
        EXPECT_EQ(RecordCapture::count("Can't find partition info for local forest VEXO.TEST: "), 1u);
        EXPECT_EQ(RecordCapture::count("Network is not healthy or we are in disconnected mode. No updating to local "
                                       "forest only ALTUPN suffix list."),
                  1u);
    });
}

TEST_F(AgentAltUpn, WholeListFromTheForestTrusts)
{
    vexo::test::runAsNamespaceRoot([&] {
        ADAgent& made = agent();
        partitions({"local.example", "trust.test"});
        ADObject trust = domainEntry("CN=trust.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "TRUST.TEST",
                                     kTrustSid, 8, 3, 2);
        trust["msDS-TrustForestTrustInfo"] = forestTrustInfo({"ALT.Example", "trust.test", "bad=one.example"});
        made.domainInfo->push_back(trust);
        made.altUpnSuffixes = {{"old.forest", {"old.example"}}};

        // Disconnected (DNS is down here): nothing is installed.
        made.updateAltUPNSuffixList();
        EXPECT_EQ(map(), (AltMap{{"old.forest", {"old.example"}}}));

        setDnsUp(true);
        if (!made.isConnected())
            GTEST_SKIP() << "the scripted binding does not report healthy";
        RecordCapture capture("base.adagent.altupn");
        made.updateAltUPNSuffixList();
        EXPECT_EQ(map(), (AltMap{{"trust.test", {"alt.example", "bad=one.example"}}, {"vexo.test", {"local.example"}}}))
            << "known domain names left out, trusted suffixes in lower case";
        EXPECT_EQ(readWhole("altupn"), "trust.test=alt.example\nvexo.test=local.example");
        EXPECT_EQ(RecordCapture::count("skipping unsafe suffix value for trust.test"), 1u);
    });
}

TEST_F(AgentAltUpn, SettingReadBack)
{
    vexo::test::runAsNamespaceRoot([&] {
        ADAgent& made = agent();
        made.altUpnSuffixes = {{"b.forest", {"Two.Example", "one.example"}}, {"A.Forest", {"x.example"}}};
        made.writeAltUPNToFile();
        EXPECT_EQ(readWhole("altupn"), "a.forest=x.example\nb.forest=two.example\nb.forest=one.example");
        made.altUpnSuffixes.clear();
        made.loadAltUPNFromFile();
        EXPECT_EQ(map(), (AltMap{{"a.forest", {"x.example"}}, {"b.forest", {"two.example", "one.example"}}}));

        made.altUpnSuffixes.clear();
        made.writeAltUPNToFile();
        EXPECT_EQ(readWhole("altupn"), "") << "an empty map, no file";
        made.altUpnSuffixes = {{"kept.forest", {"kept.example"}}};
        made.loadAltUPNFromFile();
        EXPECT_EQ(map(), (AltMap{{"kept.forest", {"kept.example"}}})) << "an empty value changes nothing";

        write("altupn", "f=a=b\nx\ng=\nUpper=Case.Example\n");
        clearSettingsCache();
        made.loadAltUPNFromFile();
        EXPECT_EQ(map(), (AltMap{{"Upper", {"Case.Example"}}, {"f", {"a"}}, {"g", {""}}}));
    });
}

}  // namespace
}  // namespace vexo::test
