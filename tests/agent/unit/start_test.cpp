// The start sequence as a command-line tool runs it (CreateCLIAgent) over
// the scripted directory: the "kset." properties, the root DSE, the global
// catalog moved to the forest root, the completion; and the ways start-up
// stops short.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "cache/nocachemode.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/namespace_root.h"

namespace vexo::test {
namespace {

// The binding a command-line tool holds.
std::shared_ptr<ADBind> toolBinding(const std::shared_ptr<Directory>& directory)
{
    return std::make_shared<DirectoryBinding>(directory, "VEXO.Test", false, "DC1.Vexo.Test");
}

// A directory binding whose root-DSE read fails with an error of no family.
class ForeignFailureBinding : public DirectoryBinding {
public:
    using DirectoryBinding::DirectoryBinding;
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keep) override
    {
        if (dn.empty())
            throw std::runtime_error("scripted foreign failure");
        return DirectoryBinding::fetch(dn, attrs, filter, keep);
    }
};

class AgentStart : public AgentFixture {
protected:
    // The joined domain's Domain-DNS object, which the command-line agent's
    // trust discovery finds in the global catalog; DNS counts as up.
    void scriptDomainDns()
    {
        directory->put(Guid(std::string("d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0")), "DC=vexo,DC=test",
                       {{"objectCategory", {"CN=Domain-DNS,CN=Schema,CN=Configuration,DC=root,DC=test"}},
                        {"_SID", {"S-1-5-21-100-200-300"}}});
        directory->listFor("(|(objectCategory=trustedDomain)(objectCategory=DomainDNS))", {"DC=vexo,DC=test"});
        setDnsUp(true);
    }
    void runCli(const std::string& schema = "Standard_Schema")
    {
        CreateCLIAgent(toolBinding(directory), "CN=z1,CN=Zones,DC=vexo,DC=test", "abcdef0123456789abcdef0123456789",
                       schema, ccache());
    }
};

TEST_F(AgentStart, CommandLineAgentCompletesStartUp)
{
    scriptStart("DC=root,DC=test");
    scriptDomainDns();
    ADAgent& made = agent();
    RecordCapture capture("base.adagent");
    runCli();

    EXPECT_EQ(Props().get("kset.files.disabled", ""), "true");
    EXPECT_EQ(Props().get("kset.domain", ""), "vexo.test");
    EXPECT_EQ(Props().get("kset.dc.vexo.test", ""), "dc1.vexo.test");
    EXPECT_EQ(Props().get("kset.zone", ""), "abcdef0123456789abcdef0123456789");
    EXPECT_EQ(Props().get("kset.zonename", ""), "CN=z1,CN=Zones,DC=vexo,DC=test");
    EXPECT_EQ(Props().get("kset.schema", ""), "Standard_Schema");
    EXPECT_EQ(Props().get("agentrix.krb5.send.netbios.name", ""), "false") << "no pre-Windows 2000 name";
    EXPECT_EQ(Props().get("kset.sfudomain", ""), "") << "only for the SFU schema";
    EXPECT_EQ(Props().get("agentrix.cache.disable", ""), "true");
    EXPECT_EQ(Props().get("kq.enabled", ""), "true");
    EXPECT_TRUE(NoCacheMode::isSet());

    EXPECT_EQ(ADAgent::instance(false, false), &made) << "the agent made before is the one started";
    EXPECT_FALSE(made.isDaemonAgent());
    EXPECT_EQ(made.machineCCache, ccache());
    EXPECT_EQ(made.machinePrincipal, "client$@VEXO.TEST");
    EXPECT_EQ(made.domain, "VEXO.TEST");
    EXPECT_EQ(made.getZoneGuid(), "abcdef0123456789abcdef0123456789");
    EXPECT_TRUE(made.started.load());
    EXPECT_FALSE(made.starting.load() || made.postStartRunning.load());
    EXPECT_EQ(made.getForest(), "ROOT.TEST");
    EXPECT_EQ(made.configurationNC, "CN=Configuration,DC=root,DC=test");
    ASSERT_NE(made.gcBinding, nullptr);
    EXPECT_EQ(made.gcBinding->getDomain(), "ROOT.TEST") << "the global catalog of the forest root";
    EXPECT_EQ(made.dcBinding, made.findBinding("VEXO.TEST"));
    // The scripted directory holds no zone object: the load is tried, fails
    // and is left for a later call.
    EXPECT_FALSE(ZoneHierarchy::instance().loaded) << "no zone object to load";
    EXPECT_EQ(capture.count("Failure to load zone hierarchy during postStart: Zone abcdef0123456789abcdef0123456789 "
                            "not found"),
              1U);
    EXPECT_EQ(capture.count("===Agent Starting==="), 1U);
    EXPECT_EQ(capture.count("Connecting to domain VEXO.TEST, site , zone name abcdef0123456789abcdef0123456789 "),
              1U);
    EXPECT_EQ(capture.count("Forest root is ROOT.TEST"), 1U);
    EXPECT_EQ(capture.count("===Agent start-up complete==="), 1U);
    EXPECT_EQ(capture.count("Partially started"), 0U);
    // The creation ends with the discovered map: the joined domain's entry.
    const ADObjectList map = made.getDomainInfoList();
    ASSERT_EQ(map->size(), 1U);
    ADObject joined = map->front();
    EXPECT_EQ(std::string(joined["cn"]), "VEXO.TEST");
    EXPECT_EQ(std::string(joined["trustDirection"]), "3");
    EXPECT_EQ(std::string(joined["trustAttributes"]), "32");
    EXPECT_EQ(std::string(joined["trustType"]), "2");
    EXPECT_EQ(made.outboundTrustState.load(), 2);

    // Once started, postStart does nothing.
    directory->forgetCalls();
    made.postStart();
    EXPECT_TRUE(directory->calls("fetch").empty());
}

TEST_F(AgentStart, PreWindows2000NameIsKept)
{
    property("kset.prew2k.host", "client");
    property("agentrix.krb5.send.netbios.name", "");
    scriptStart();
    scriptDomainDns();
    agent();
    runCli();
    EXPECT_EQ(Props().get("kset.prew2k.host", ""), "client");
    EXPECT_EQ(Props().get("agentrix.krb5.send.netbios.name", ""), "");
}

TEST_F(AgentStart, SfuZoneGivesItsNisDomain)
{
    scriptStart();
    const std::string zoneDN = "CN=sfu1,CN=Zones,DC=vexo,DC=test";
    directory->put(Guid(std::string("abcdef0123456789abcdef0123456789")), zoneDN,
                   {{"_NisDomain", {"vexonis"}}, {"msSFU30NisDomain", {"vexonis"}},
                    {"displayName", {"$VexoZoneVersion9"}}, {"uSNChanged", {"1"}}});
    scriptDomainDns();
    agent();
    CreateCLIAgent(toolBinding(directory), zoneDN, "abcdef0123456789abcdef0123456789", "SFU_3_0", ccache());
    EXPECT_EQ(Props().get("kset.sfudomain", ""), "vexonis");
}

TEST_F(AgentStart, CacheWithoutTgtFailsWithTheCliWarning)
{
    const std::string stale = writeCraftedCCache(scratch() + "/stale", "client$@VEXO.TEST", -60);
    RecordCapture capture("cli.common", Logger::WARN);
    try {
        CreateCLIAgent(toolBinding(directory), "CN=z1", "abcdef0123456789abcdef0123456789", "Standard_Schema",
                       stale);
        ADD_FAILURE() << "an agent on an expired TGT";
    } catch (const KerberosException& error) {
        EXPECT_EQ(std::string(error.what()), stale + " does not contain a valid TGT");
    }
    EXPECT_EQ(capture.count("Agent creation failed: " + stale + " does not contain a valid TGT"), 1U);
}

// The cache name is the agent's from the start; each unusable cache is
// reported with its own text and the library's code.
TEST_F(AgentStart, UnusableToolCacheIsReportedAndItsNameKept)
{
    ADAgent& made = agent();
    const std::string expired = writeCraftedCCache(scratch() + "/expired", "other$@VEXO.TEST", -60);
    struct Row {
        std::string name;
        std::string message;
        long code;
    };
    const std::vector<Row> rows = {
        {"NOSUCHTYPE:nowhere", "Failed to resolve ccache NOSUCHTYPE:nowhere:", KRB5_CC_UNKNOWN_TYPE},
        {"FILE:" + scratch() + "/missing", "Failed to get principal from cache:", KRB5_FCC_NOFILE},
        {expired, expired + " does not contain a valid TGT", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            made.setCredentialCache(row.name);
            ADD_FAILURE() << "an unusable cache taken";
        } catch (const KerberosException& error) {
            EXPECT_EQ(std::string(error.what()).rfind(row.message, 0), 0u) << error.what();
            EXPECT_EQ(error.rc(), row.code);
        }
        EXPECT_EQ(made.machineCCache, row.name);
    }
    // The principal is read before the ticket is judged.
    EXPECT_EQ(made.machinePrincipal, "other$@VEXO.TEST");
    made.setCredentialCache(ccache());
    EXPECT_EQ(made.machineCCache, ccache());
    EXPECT_EQ(made.machinePrincipal, "client$@VEXO.TEST");
}

TEST_F(AgentStart, NoRootDseLeavesStartUpForALaterConnect)
{
    scriptStart();
    directory->erase("");
    directory->answerEmpty("");
    ADAgent& made = agent();
    RecordCapture capture("base.adagent");
    RecordCapture warned("cli.common", Logger::WARN);
    // Not started: the trust discovery that ends the command-line agent's
    // creation asks to be tried again.
    EXPECT_THROW(runCli(), TryAgainException);
    EXPECT_EQ(warned.count("Agent creation failed: Skipping trusted domains update because the system is in "
                           "disconnected mode"),
              1U);
    EXPECT_FALSE(made.started.load());
    EXPECT_FALSE(made.postStartRunning.load());
    EXPECT_EQ(capture.count("start: Problem connecting to DC dc1.vexo.test (Can't get root object from DC), will "
                            "retry later"),
              1U);
    EXPECT_EQ(capture.count("===Agent: Partially started==="), 1U);
    EXPECT_EQ(made.dcBinding->connectionState(), ADHealingBinding::Disconnected);
    EXPECT_EQ(made.gcBinding->connectionState(), ADHealingBinding::Disconnected);

    // The root DSE answers now: the next postStart completes.
    directory->put(Guid(std::string(kRootDseGuid)), "",
                   {{"rootDomainNamingContext", {"DC=vexo,DC=test"}},
                    {"configurationNamingContext", {"CN=Configuration,DC=vexo,DC=test"}}});
    made.dcBinding->setState(ADHealingBinding::NotConnected);
    try {
        made.postStart();
    } catch (const BaseException& error) {
        // The cached negative answer may be served once more.
        EXPECT_EQ(error.rc(), 1019);
        made.dcCache->flush(true);
        made.postStart();
    }
    EXPECT_TRUE(made.started.load());
}

TEST_F(AgentStart, RootDseFailureRaises1019AndReleasesTheRun)
{
    scriptStart();
    directory->erase("");
    directory->answerEmpty("");
    ADAgent& made = agent();
    made.dcBinding = made.findBinding("VEXO.TEST");
    made.gcBinding = made.findBinding("$");
    try {
        made.postStart();
        ADD_FAILURE() << "started without a root DSE";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "Can't get root object from DC");
        EXPECT_EQ(error.rc(), 1019);
    }
    EXPECT_FALSE(made.postStartRunning.load());
    EXPECT_FALSE(made.started.load());
}

TEST_F(AgentStart, ForeignFailureReleasesTheRun)
{
    ADAgent& made = agent();
    ADCacheBinding* dc = made.getBinding("VEXO.TEST");
    dc->setBinding(std::make_unique<ForeignFailureBinding>(directory, "VEXO.TEST", false, kBindServer));
    made.dcBinding = dc;
    made.gcBinding = scripted("$");
    EXPECT_THROW(made.postStart(), std::runtime_error);
    EXPECT_FALSE(made.postStartRunning.load()) << "a later connect may complete start-up";
    EXPECT_FALSE(made.started.load());
}

TEST_F(AgentStart, PostStartWhileStartingDoesNothing)
{
    scriptStart();
    ADAgent& made = agent();
    made.dcBinding = made.findBinding("VEXO.TEST");
    made.starting = true;
    made.postStart();
    EXPECT_FALSE(made.started.load());
    EXPECT_TRUE(directory->calls("fetch").empty());
    made.starting = false;
    made.postStartRunning = true;
    made.postStart();
    EXPECT_FALSE(made.started.load()) << "another run holds it";
    made.postStartRunning = false;
    made.postStart();
    EXPECT_TRUE(made.started.load());
}

TEST_F(AgentSettingsFiles, EmptyDomainIsNotJoined)
{
    write("domain", "\n");
    ADAgent made(false);
    try {
        made.start();
        ADD_FAILURE() << "started without a domain";
    } catch (const BaseException& error) {
        EXPECT_STREQ(error.what(), "not joined");
        EXPECT_EQ(error.rc(), 1005);
    }
}

// The converted zone is saved back, which root alone does: the test runs as
// root of a user namespace of its own.
TEST_F(AgentSettingsFiles, ZoneSettingsInOldFormsAreConverted)
{
    vexo::test::runAsNamespaceRoot([&] {
        struct Case {
            const char* stored;
            const char* zone;
        };
        const Case cases[] = {
            {"0123-4567", "01234567"},
            {"NULL", "0123456789abcdef0123456789abcdef"},
            {"abcdef0123456789abcdef0123456789", "abcdef0123456789abcdef0123456789"},
        };
        write("domain", "\n");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.stored);
            write("zone", c.stored);
            clearSettingsCache();
            ADAgent made(false);
            EXPECT_THROW(made.start(), BaseException);
            EXPECT_EQ(made.getZoneGuid(), c.zone);
            EXPECT_EQ(read("zone"), c.zone) << "saved back";
        }
    });
}

TEST_F(AgentSettingsFiles, MissingDomainEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ADAgent made(false);
            made.start();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vexo::test
