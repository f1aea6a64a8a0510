// The machine-password change on a host whose Samba shares the machine
// account but whose secrets cannot be written (a canned Samba probe in a
// private /usr/share, no tdb library): the change itself works, and the
// caller, the report line, the health record and the log say that Samba was
// left on the old password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/adagent.h"
#include "credapi/health.h"
#include "credapi/samba_info.h"
#include "tests/agent/support/agent_fixture.h"
#include "tests/agent/support/scripted_kerberos_ops.h"
#include "tests/credapi/support/credapi_test_util.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

const char* const kComputerDN = "CN=client,CN=Computers,DC=vexo,DC=test";
const char* const kComputerGuid = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";

// Samba 4.17 joined to the agent's domain under a NetBIOS name ("CLIENT",
// the agent's own host, shares the machine account), probed in a private
// /usr/share; entered before the agent's world is built, whose scratch
// files live in the sandbox's /tmp.
void cannedSamba(const std::string& netbiosName)
{
    const std::string config = "\tsecurity = ADS\n\trealm = vexo.test\n\tnetbios name = " + netbiosName + "\n";
    ASSERT_TRUE(Sandbox()
                    .overlay("/usr/share")
                    .seed(SAMBA_INFO_SCRIPT, cannedHelper("Version 4.17.12\n", "   PRIVATE_DIR: /nowhere\n", config),
                          0755)
                    .enter());
}

// The agent's world of the unit tests, started by hand inside the sandbox:
// the client agent over the scripted directory, its computer object, the
// scripted Kerberos operations.
class ChangeWorld : public AgentFixture {
public:
    ChangeWorld()
    {
        SetUp();
        startedClientAgent();
        directory->put(Guid(std::string(kComputerGuid)), kComputerDN,
                       {{"sAMAccountName", {"client$"}},
                        {"servicePrincipalName", {"host/client.vexo.test"}},
                        {"userAccountControl", {"4096"}},
                        {"uSNChanged", {"1"}}});
        directory->listFor("(samAccountName=client$)", {kComputerDN});
        ResetSubSystemHealth(HEALTH_HOST_PWD);
    }
    ~ChangeWorld() override { TearDown(); }
    void TestBody() override {}
    using AgentFixture::agent;

    ScriptedKerberosOps ops{directory};
    OpsInstalled installed{&ops};
};

TEST(PwdChangeSamba, ASambaCopyLeftBehindIsReportedNotHidden)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    ASSERT_NO_FATAL_FAILURE(cannedSamba("CLIENT"));
    ChangeWorld world;
    ADAgent& agent = world.agent();
    RecordCapture pwd("base.adagent.pwdchange", Logger::TRACE);
    RecordCapture agentLog("base.adagent", Logger::DEBUG);
    RecordCapture health("subsystem.health", Logger::DEBUG);
    bool complete = true;
    ASSERT_NO_THROW(complete = agent.changePassword("N3w-Secret-Pa55", false));
    EXPECT_FALSE(complete) << "the caller is told the change is not complete";

    // The password was changed, verified and written: nothing was undone.
    EXPECT_EQ(world.ops.operations(), (std::vector<std::string>{"credentialsByName", "makeUserBinding", "changePassword",
                                                           "credentialsByName", "writeKeytab", "storeMachineCreds"}));
    EXPECT_EQ(agent.pwdChange.state, 0);
    EXPECT_TRUE(agent.pwdChange.newPassword.empty());

    EXPECT_EQ(agent.pwdChange.status, 7);
    const std::string report = agent.pwdChangeReport();
    EXPECT_EQ(report.substr(report.find(" Status: ")), " Status: Unknown");
    EXPECT_FALSE(IsSubSystemHealthy(HEALTH_HOST_PWD));

    const std::vector<std::string> records = RecordCapture::take();
    auto holds = [&](const std::string& text) {
        int found = 0;
        for (const std::string& record : records)
            found += record.find(text) != std::string::npos ? 1 : 0;
        return found;
    };
    const std::string reason = "SambaInterop::setPassword failed";
    EXPECT_EQ(holds("WARN  base.adagent Did not synchronize password with samba: " + reason), 1);
    EXPECT_EQ(holds("WARN  base.adagent.pwdchange Machine password changed and tested, but Samba still holds the "
                    "old one: " + reason),
              1);
    EXPECT_EQ(holds("HostPwd: Subsystem health problem Operation: Host change password Reason: " + reason), 1);
    EXPECT_EQ(holds("Changed and tested successfully!"), 0);
    EXPECT_EQ(holds("N3w-Secret-Pa55"), 0);
    // The keytab changed all the same: the proxy credential follows it.
    EXPECT_EQ(holds("The http proxy credential file '"), 1);
}

// A Samba joined under another account has nothing of ours to update: the
// change is complete.
TEST(PwdChangeSamba, ASambaOfAnotherAccountLeavesTheChangeComplete)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    ASSERT_NO_FATAL_FAILURE(cannedSamba("OTHERHOST"));
    ChangeWorld world;
    ADAgent& agent = world.agent();
    RecordCapture pwd("base.adagent.pwdchange", Logger::DEBUG);
    EXPECT_TRUE(agent.changePassword("N3w-Secret-Pa55", false));
    EXPECT_EQ(agent.pwdChange.status, 2);
    EXPECT_TRUE(IsSubSystemHealthy(HEALTH_HOST_PWD));
    EXPECT_EQ(RecordCapture::count("Machine password complete: Changed and tested successfully!"), 1U);
}

}  // namespace
}  // namespace vexo::test
