// The agent as made: its initial values, the process-wide instance, the
// internals dump; and the neighbours it uses: the health registry, the
// zone version of a schema name and the hierarchy's reset.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "credapi/health.h"
#include "credapi/protected_credential.h"
#include "credapi/samba_interop.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5ext/krb5ext.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

// Exported by MIT's library, not declared in its public header.
extern "C" krb5_error_code krb5_get_tgs_ktypes(krb5_context context, krb5_const_principal principal,
                                               krb5_enctype** ktypes);

namespace vexo::test {
namespace {

class AgentConstruct : public AgentFixture {};

TEST_F(AgentConstruct, InitialValues)
{
    ADAgent made(false);
    EXPECT_EQ(made.forest, "VEXO.TEST") << "the setting \"forest\"";
    EXPECT_TRUE(made.domain.empty());
    EXPECT_TRUE(made.getSite().empty());
    EXPECT_TRUE(made.getZoneGuid().empty());
    EXPECT_TRUE(made.configurationNC.empty());
    EXPECT_LT(made.tgtEndTime.load(), made.getTOD()) << "the TGT counts as stale";
    EXPECT_TRUE(made.isTGTStale());
    EXPECT_EQ(made.tgtLifetime, 86400);
    EXPECT_EQ(made.userAuthKey.size(), 256U);
    EXPECT_EQ(made.foreignObjectNamespace.toHex(), "88ec80b206c7589bbf7637908bfe0123");
    EXPECT_TRUE(made.computerGuid.isNull());
    EXPECT_EQ(made.dcBinding, nullptr);
    EXPECT_EQ(made.gcBinding, nullptr);
    EXPECT_TRUE(made.bindings.empty());
    EXPECT_FALSE(made.starting.load() || made.started.load() || made.postStartRunning.load());
    EXPECT_FALSE(made.haveInitCreds.load() || made.reacquireTGT.load() || made.shuttingDown.load());
    EXPECT_EQ(made.outboundTrustState.load(), 0);
    EXPECT_EQ(made.pwdChange.state, 0);
    EXPECT_TRUE(made.pwdChange.newPassword.empty());
    EXPECT_TRUE(static_cast<bool>(made.pwdChange.computer));
    EXPECT_NE(made.ntlmDomainMap, nullptr);
    EXPECT_NE(made.credStore, nullptr);
    EXPECT_TRUE(made.getNote().empty());
    made.setNote("kept");
    EXPECT_EQ(made.getNote(), "kept");
}

TEST_F(AgentConstruct, MachineIdentityByMode)
{
    struct Case {
        const char* what;
        bool daemon;
        const char* ccacheFile;  // "agentrix.krb5.ccache.file"; null: unset
        const char* cache;
    };
    const Case cases[] = {
        {"daemon, default cache", true, nullptr, "FILE:/etc/krb5.ccache"},
        {"daemon, configured cache", true, "/var/run/agent.cc", "FILE:/var/run/agent.cc"},
        {"command line", false, "/var/run/agent.cc", ""},
    };
    property("kset.host", "client.vexo.test");
    property("kset.prew2k.host", "client");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        property("agentrix.krb5.ccache.file", c.ccacheFile == nullptr ? "" : c.ccacheFile);
        ADAgent made(c.daemon);
        EXPECT_EQ(made.machineCCache, c.cache);
        EXPECT_EQ(made.isDaemonAgent(), c.daemon);
        if (c.daemon)
            EXPECT_EQ(made.machinePrincipal, "client$@VEXO.TEST");
        else
            EXPECT_TRUE(made.machinePrincipal.empty());
    }
}

TEST_F(AgentConstruct, DefaultTgsEnctypesAreTheConfiguredList)
{
    ADAgent made(false);
    std::vector<int32_t> wanted(static_cast<std::size_t>(krb5_max_enctypes()) + 1, 0);
    const int count = getKrb5EncList(wanted.data(), static_cast<int>(wanted.size()), "");
    krb5_enctype* installed = nullptr;
    ASSERT_EQ(krb5_get_tgs_ktypes(made.krbContext.get(), nullptr, &installed), 0);
    std::vector<int32_t> got;
    for (int i = 0; installed[i] != 0; ++i)
        got.push_back(installed[i]);
    krb5_free_enctypes(made.krbContext.get(), installed);
    EXPECT_EQ(got, std::vector<int32_t>(wanted.begin(), wanted.begin() + count));
}

TEST_F(AgentConstruct, InstanceRows)
{
    EXPECT_EQ(ADAgent::instance(false, true), nullptr) << "none before creation";
    ADAgent* first = ADAgent::instance(true, false);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isDaemonAgent());
    EXPECT_EQ(ADAgent::instance(true, true), first) << "a second creation returns the first agent";
    EXPECT_FALSE(first->isDaemonAgent());
    EXPECT_EQ(ADAgent::instance(false, false), first);
    delete first;
    EXPECT_EQ(ADAgent::instance(false, false), nullptr) << "destroying the agent clears the pointer";
    void* out = &out;
    EXPECT_EQ(AgentGetBinding("vexo.test", "x", &out), nullptr);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AgentConstruct, DestructionLogsAndWipes)
{
    RecordCapture capture("base.adagent", Logger::INFO);
    {
        ADAgent made(false);
    }
    const std::vector<std::string> lines = RecordCapture::take();
    std::vector<std::string> agentLines;
    for (const std::string& line : lines) {
        if (line.find("===Agent shut") != std::string::npos)
            agentLines.push_back(line.substr(line.find("===")));
    }
    EXPECT_EQ(agentLines, (std::vector<std::string>{"===Agent shutting down===", "===Agent shut down==="}));
}

TEST_F(AgentConstruct, DumpInternals)
{
    ADAgent& made = agent();
    EXPECT_EQ(made.dumpInternals(),
              "===================adagent internals===================\nBinding Table\n\nNetlogon Secure "
              "Channel\n none\n");
    ADCacheBinding* dc = scripted("VEXO.TEST", "dc1.vexo.test");
    ADCacheBinding* gc = scripted("$", "gc1.vexo.test");
    dc->connect("dc1.vexo.test", "");
    (void)gc;
    EXPECT_EQ(made.dumpInternals(),
              "===================adagent internals===================\nBinding Table\n"
              " $=>gc1.vexo.test(VEXO.TEST) disconnected\n"
              " VEXO.TEST=>dc1.vexo.test(VEXO.TEST) connected\n"
              "\nNetlogon Secure Channel\n none\n");
}

TEST_F(AgentConstruct, SmallBindingTableMembers)
{
    ADAgent& made = agent();
    ADCacheBinding* dc = scripted("VEXO.TEST");
    EXPECT_EQ(made.findBinding("vexo.test"), dc);
    EXPECT_EQ(made.findBinding("other.test"), nullptr);
    const struct sockaddr_in none = made.getBindingAddress("other.test");
    EXPECT_EQ(none.sin_addr.s_addr, 0U);
    EXPECT_EQ(none.sin_port, 0U);
    dc->connect(kBindServer, "");
    ASSERT_TRUE(dc->isConnected());
    made.closeBinding("vexo.test");
    EXPECT_TRUE(dc->isConnected()) << "the key is used as given";
    made.closeBinding("VEXO.TEST");
    EXPECT_FALSE(dc->isConnected());
    EXPECT_EQ(made.getBindingDomainLevel("vexo.test"), -1) << "no level recorded";
    EXPECT_EQ(made.getBindingDomainLevel("other.test"), -1) << "no binding";
}

TEST(HealthRegistry, ProblemAndRestore)
{
    RecordCapture capture("subsystem.health", Logger::INFO);
    ClearSystemHealth();
    EXPECT_TRUE(IsSubSystemHealthy("HostAuth"));
    ResetSubSystemHealth("HostAuth");
    EXPECT_EQ(RecordCapture::count("Subsystem health restored"), 0U) << "nothing to restore";
    SetSubSystemHealth(HEALTH_HOST_AUTH, KerberosException(-1765328228, "no KDC", __FILE__, __LINE__),
                       "Host authenticate");
    EXPECT_FALSE(IsSubSystemHealthy("HostAuth"));
    EXPECT_EQ(GetSubSystemStatus("HostAuth").reason, "no KDC");
    EXPECT_EQ(RecordCapture::count("HostAuth: Subsystem health problem Operation: Host authenticate Reason: no KDC"),
              1U);
    ResetSubSystemHealth(HEALTH_HOST_AUTH);
    EXPECT_TRUE(IsSubSystemHealthy("HostAuth"));
    EXPECT_EQ(RecordCapture::count("HostAuth: Subsystem health restored"), 1U);
    EXPECT_EQ(std::string(HEALTH_HOST) + HEALTH_SMB + HEALTH_HOST_PWD + HEALTH_PWD_VERIFY, "HostSMBHostPwdPwdVerify");
}

TEST(CredapiNeighbours, SambaAndSealedCredentialAsTheAgentMeetsThem)
{
    // Without a configuration switch the interop is off: no probe runs.
    runInChild([] {
        Props().put("agentrix.samba.sync", "false");
        SambaInterop samba("VEXO.TEST", "client", "");
        EXPECT_EQ(samba.joinStatus, 0);
        samba.syncPassword("unused");
    });
    ProtectedCredential credential("httpproxy");
    EXPECT_EQ(credential.path, "/var/tolvenor/httpproxy.cred");
    EXPECT_NO_THROW(credential.reseal()) << "nothing loaded: nothing to reseal";
}

TEST(ZoneVersion, AppendsTheMarkersVersion)
{
    struct Case {
        const char* displayName;  // null: none
        const char* result;       // null: BadDataException
    };
    const Case cases[] = {
        {"$VexoZoneVersion7", "Standard_Schema:7"},
        {"$VexoZoneVersion10", "Standard_Schema:10"},
        {"$VexoZoneVersion", "Standard_Schema:"},
        {"$VexoZoneVer", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName == nullptr ? "none" : c.displayName);
        ADObject zone("CN=z1,DC=vexo,DC=test");
        zone["_dn"] = "CN=z1,DC=vexo,DC=test";
        if (c.displayName != nullptr)
            zone["displayName"] = c.displayName;
        std::string name = "Standard_Schema";
        if (c.result == nullptr) {
            try {
                appendZoneVersion(name, zone);
                ADD_FAILURE() << "a short marker was taken";
            } catch (const BadDataException& error) {
                EXPECT_STREQ(error.what(), "zone marker too short: CN=z1,DC=vexo,DC=test");
            }
            EXPECT_EQ(name, "Standard_Schema") << "unchanged";
        } else {
            EXPECT_EQ(appendZoneVersion(name, zone), c.result);
            EXPECT_EQ(name, c.result) << "in place";
        }
    }
}

TEST(ZoneHierarchyClear, EmptiesLevelsKeepsLoaded)
{
    ZoneHierarchy& hierarchy = ZoneHierarchy::instance();
    std::shared_ptr<ExtSchema> before = hierarchy.getSchema(1);
    hierarchy.hierarchical = true;
    hierarchy.baseZone = ADObject("CN=zone,DC=vexolab,DC=test");
    hierarchy.computerZone = ADObject("CN=computer,CN=zone,DC=vexolab,DC=test");
    hierarchy.loaded = true;
    hierarchy.clear();
    EXPECT_TRUE(hierarchy.levels.empty());
    EXPECT_FALSE(hierarchy.hierarchical);
    EXPECT_FALSE(static_cast<bool>(hierarchy.baseZone));
    EXPECT_FALSE(static_cast<bool>(hierarchy.computerZone));
    EXPECT_FALSE(static_cast<bool>(hierarchy.computerObject));
    EXPECT_TRUE(hierarchy.loaded) << "loaded keeps its value";
    if (before) {
        std::shared_ptr<ExtSchema> after = hierarchy.getSchema(1);
        EXPECT_NE(after, before) << "level 1 is made again";
    }
    hierarchy.loaded = false;
}

}  // namespace
}  // namespace vexo::test
