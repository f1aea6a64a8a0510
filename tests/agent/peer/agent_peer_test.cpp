// The agent against the lab's dc1 (VEXOLAB.TEST): a command-line tool's
// agent on the administrator's cache, and the daemon's start-up on the
// machine keytab of the Kerberos fixture's client$ in a sandbox (the
// keytab names the account in upper case, so the start also proves the
// keytab layer's case-insensitive match). Throw-away accounts are removed
// at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "credapi/health.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/peer/agent_peer_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

int shellOut(const std::string& command, std::string* output)
{
    const ToolResult result = runTool({"sh", "-c", command});
    if (output != nullptr)
        *output = result.output;
    return result.exitCode;
}

std::string uniqueName(const std::string& prefix)
{
    std::random_device device;
    return prefix + std::to_string(device() % 1000000);
}

using vexo::test::Cleanup;

// The administrator's tools against dc1 on the administrator's cache.
class AdminTools {
public:
    AdminTools(const Lab& lab, std::string cache) : m_lab(lab), m_cache(std::move(cache)) {}
    int sambaTool(const std::string& args, std::string* out = nullptr) const
    {
        return shellOut("KRB5CCNAME=" + m_cache + " samba-tool " + args + " -H ldap://" + m_lab.dcName() +
                            " --use-kerberos=required -s " + m_lab.dir() + "/client/smb.conf",
                        out);
    }
private:
    const Lab& m_lab;
    std::string m_cache;
};

TEST(AgentPeer, CommandLineAgentOnTheAdministratorsCache)
{
    const Lab lab = Lab::fromEnvironment();
    runInChild([&] {
        ScratchDir dir("agent-peer");
        const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
        kinitLabAdministrator(lab, admin);
        shortDirectoryWaits();
        chgDataDir(dir.path() + "/");
        AdminTools tools(lab, admin);
        const std::string computer = uniqueName("vxa");
        std::string out;
        ASSERT_EQ(tools.sambaTool("computer create " + computer, &out), 0) << out;
        const Cleanup removal([&] { (void)tools.sambaTool("computer delete " + computer); });

        KerberosContext context;
        auto tool = std::make_shared<ADBinding>(lab.domain(), admin, &context, false, "", "");
        tool->connect("", "", false);
        Props().put("kset.prew2k.host", computer);
        // No zone: without a zone GUID the hierarchy would take the default
        // schema.
        Props().put("agentrix.default.schema", "NULL");
        CreateCLIAgent(tool, "", "", "NULL", admin);
        std::unique_ptr<ADAgent> agent(ADAgent::instance(false, false));
        ASSERT_NE(agent, nullptr);
        EXPECT_TRUE(agent->started.load());
        EXPECT_EQ(agent->getForest(), toUpper(lab.domain()));
        EXPECT_EQ(agent->getBinding(lab.domain()), agent->findBinding(toUpper(lab.domain())));
        EXPECT_EQ(agent->getBinding(lab.domain()), agent->dcBinding);

        // The level the binding recorded answers; no connectionless query.
        EXPECT_GE(agent->getBindingDomainLevel(lab.domain()), 3);
        {
            TsharkCapture udp("udp port 389", "lab0");
            EXPECT_FALSE(ADAgent::DomainLevelIsPreW2K8(lab.domain()));
            udp.stop();
            EXPECT_TRUE(udp.fields({"udp.dstport"}).empty()) << "a connectionless packet was sent";
        }

        ASSERT_EQ(tools.sambaTool("user enable " + computer + "$", &out), 0) << out;
        EXPECT_TRUE(agent->isComputerAccountEnabled(nullptr));
        ASSERT_EQ(tools.sambaTool("user disable " + computer + "$", &out), 0) << out;
        EXPECT_FALSE(agent->isComputerAccountEnabled(nullptr)) << "disabled";
        agent.reset();
    });
}

TEST(AgentPeer, DaemonStartsOnTheMachineKeytab)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    ScratchDir dir("agent-daemon");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    AdminTools tools(lab, admin);
    std::string shown;
    ASSERT_EQ(tools.sambaTool("computer show client --attributes=objectSid,objectGUID", &shown), 0) << shown;
    const auto field = [&](const std::string& name) {
        const std::size_t at = shown.find(name + ": ");
        return at == std::string::npos ? std::string()
                                       : shown.substr(at + name.size() + 2, shown.find('\n', at) - at - name.size() - 2);
    };
    const std::string expectedSid = field("objectSid");
    const std::string expectedGuid = field("objectGUID");
    ASSERT_FALSE(expectedSid.empty()) << shown;

    std::ifstream keytabFile(kerberos.clientKeytab(), std::ios::binary);
    const std::string keytab((std::istreambuf_iterator<char>(keytabFile)), std::istreambuf_iterator<char>());
    Sandbox sandbox;
    sandbox.seedNetworkFiles();
    sandbox.seed("/etc/krb5.keytab", keytab, 0600)
        .seedDir("/var/tolvenor", 0755)
        .seed("/var/tolvenor/kset.domain", lab.domain() + "\n")
        .seed("/var/tolvenor/kset.host", "client." + lab.domain() + "\n")
        .seed("/var/tolvenor/kset.prew2k.host", "client\n");
    sandbox.run([&] {
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        shortDirectoryWaits();
        Props().put("agentrix.krb5.keytab", "/etc/krb5.keytab");
        DBStore dcStore;
        DBStore gcStore;
        VexoCache dcCache(&dcStore);
        VexoCache gcCache(&gcStore);
        dcCache.setObjectHelper(&ADObjectHelper::instance());
        gcCache.setObjectHelper(&ADObjectHelper::instance());
        dcCache.open("/var/tolvenor/dc.cache", 1);
        gcCache.open("/var/tolvenor/gc.cache", 1);
        RecordCapture capture("base.adagent", Logger::DEBUG);
        std::unique_ptr<ADAgent> agent(ADAgent::instance(true, true));
        agent->dcCache = &dcCache;
        agent->gcCache = &gcCache;
        EXPECT_EQ(agent->machinePrincipal, "client$@" + toUpper(lab.domain()));
        agent->start();
        if (RecordCapture::count("===Agent start-up complete===") != 1U) {
            for (const std::string& line : RecordCapture::take())
                std::cerr << line << "\n";
            ADD_FAILURE() << "no complete start-up";
        }
        EXPECT_TRUE(agent->started.load());

        const ToolResult listed = runTool({"klist", "-c", "/etc/krb5.ccache"});
        EXPECT_NE(listed.output.find("krbtgt/" + toUpper(lab.domain())), std::string::npos) << listed.output;
        EXPECT_NE(toLower(listed.output).find("client$@"), std::string::npos) << listed.output;

        const std::string dump = agent->dumpInternals();
        EXPECT_NE(dump.find(" $=>"), std::string::npos) << dump;
        EXPECT_NE(dump.find(" " + toUpper(lab.domain()) + "=>"), std::string::npos) << dump;
        EXPECT_NE(dump.find(") connected"), std::string::npos) << dump;
        EXPECT_EQ(loadSetting("forest"), toUpper(lab.domain()));
        EXPECT_EQ(loadSetting("hostsid"), expectedSid);
        EXPECT_EQ(agent->getComputerGuid().toString(), expectedGuid);
        EXPECT_FALSE(ADAgent::DomainLevelIsPreW2K8(lab.domain()));
        agent.reset();
    });
}

// The daemon's agent in a sandbox whose machine keytab is the given one,
// its two main bindings made; the body gets the agent. The Kerberos
// configuration is the lab client's, or krb5Conf (then written to
// /etc/krb5.conf, which the body may rewrite: every request reads it again).
void withDaemonAgent(const Lab& lab, const std::string& keytab, const std::function<void(ADAgent&)>& body,
                     const std::string& host = "client", const std::string& krb5Conf = "")
{
    Sandbox sandbox;
    sandbox.seedNetworkFiles();
    if (!krb5Conf.empty())
        sandbox.seed("/etc/krb5.conf", krb5Conf);
    sandbox.seed("/etc/krb5.keytab", keytab, 0600)
        .seedDir("/var/tolvenor", 0755)
        .seed("/var/tolvenor/kset.domain", lab.domain() + "\n")
        .seed("/var/tolvenor/kset.host", host + "." + lab.domain() + "\n")
        .seed("/var/tolvenor/kset.prew2k.host", host + "\n");
    sandbox.run([&] {
        ::setenv("KRB5_CONFIG", krb5Conf.empty() ? (lab.dir() + "/client/krb5.conf").c_str() : "/etc/krb5.conf", 1);
        shortDirectoryWaits();
        Props().put("agentrix.krb5.keytab", "/etc/krb5.keytab");
        std::unique_ptr<ADAgent> agent(ADAgent::instance(true, true));
        agent->domain = toUpper(lab.domain());
        agent->dcBinding = agent->getBinding(lab.domain());
        agent->gcBinding = agent->getBinding("$");
        body(*agent);
        agent.reset();
    });
}

TEST(AgentPeer, KeytabWithoutTheMachineKey)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    // A keytab of another account: no key for client$.
    std::ifstream other(kerberos.rc4onlyKeytab(), std::ios::binary);
    const std::string keytab((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
    withDaemonAgent(lab, keytab, [&](ADAgent& agent) {
        RecordCapture capture("subsystem.health", Logger::INFO);
        try {
            agent.getInitCreds(false, false, true);
            ADD_FAILURE() << "credentials without a key";
        } catch (const KerberosException& error) {
            EXPECT_EQ(error.rc(), static_cast<int>(KRB5_KT_NOTFOUND)) << error.what();
        }
        EXPECT_EQ(agent.dcBinding->connectionState(), ADHealingBinding::NotConnected) << "without allowReset";
        EXPECT_EQ(RecordCapture::count("HostAuth: Subsystem health problem Operation: Host authenticate"), 1U);
        // The reset that follows finds client$ not reset: its default
        // password is refused before anything changes.
        try {
            agent.getInitCreds(false, true, true);
            ADD_FAILURE() << "no password change asked for";
        } catch (const KerberosException& error) {
            EXPECT_EQ(error.rc(), static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED)) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind("resetPassword: ", 0), 0U) << error.what();
        }
        EXPECT_EQ(agent.pwdChange.status, 3);
        EXPECT_EQ(agent.dcBinding->connectionState(), ADHealingBinding::Disconnected);
        EXPECT_EQ(agent.gcBinding->connectionState(), ADHealingBinding::Disconnected);
    });
}

// Every way the library finds a KDC leads to the black hole: the realm's
// kdc, admin and kpasswd entries name it and DNS is never asked; no locate
// module answers (the sandbox does not bind ours over the library's plug-in
// directory).
std::string blackHoleKrb5Conf(const Lab& lab)
{
    std::string text = fileText(lab.dir() + "/client/krb5.conf");
    EXPECT_NE(text.find("dns_lookup_kdc = false"), std::string::npos) << text;
    std::size_t at = 0;
    int replaced = 0;
    while ((at = text.find(lab.dcIp(), at)) != std::string::npos) {
        text.replace(at, lab.dcIp().size(), lab.blackholeIp());
        at += lab.blackholeIp().size();
        ++replaced;
    }
    EXPECT_GE(replaced, 1) << text;
    return text;
}

TEST(AgentPeer, KdcInTheBlackHoleThenAStartThatRestoresHostAuth)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    const std::string keytab = fileText(kerberos.clientKeytab());
    const std::string labConf = fileText(lab.dir() + "/client/krb5.conf");
    withDaemonAgent(
        lab, keytab,
        [&](ADAgent& agent) {
            RecordCapture capture("subsystem.health", Logger::INFO);
            {
                TsharkCapture kerberosPackets("port 88 and host " + lab.dcIp(), "lab0");
                const auto began = std::chrono::steady_clock::now();
                try {
                    agent.getInitCreds(false, true, true);
                    ADD_FAILURE() << "credentials without a KDC";
                } catch (const KerberosException& error) {
                    EXPECT_EQ(error.rc(), static_cast<int>(KRB5_KDC_UNREACH)) << error.what();
                }
                // Each key of the keytab waits out the library's time-outs
                // (about 18 s each over UDP and TCP).
                EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(150));
                kerberosPackets.stop();
                EXPECT_TRUE(kerberosPackets.fields({"ip.dst"}).empty()) << "dc1's KDC was asked";
            }
            EXPECT_FALSE(agent.haveInitCreds.load());
            EXPECT_EQ(agent.dcBinding->connectionState(), ADHealingBinding::Disconnected);
            EXPECT_EQ(agent.gcBinding->connectionState(), ADHealingBinding::Disconnected);
            EXPECT_FALSE(IsSubSystemHealthy("HostAuth"));
            const std::string problem = GetSubSystemStatus("HostAuth").reason;
            EXPECT_FALSE(problem.empty());
            EXPECT_EQ(RecordCapture::count("HostAuth: Subsystem health problem Operation: Host authenticate Reason: " +
                                           problem),
                      1U);
            EXPECT_EQ(RecordCapture::count("HostAuth: Subsystem health restored"), 0U);

            // dc1 answers again: the next start gets the TGT and says the
            // host authenticates again, once.
            std::ofstream("/etc/krb5.conf", std::ios::binary | std::ios::trunc) << labConf;
            RecordCapture::take();
            agent.start();
            EXPECT_TRUE(agent.started.load());
            EXPECT_TRUE(agent.haveInitCreds.load());
            EXPECT_TRUE(IsSubSystemHealthy("HostAuth"));
            EXPECT_EQ(RecordCapture::count("===Agent start-up complete==="), 1U);
            EXPECT_EQ(RecordCapture::count("HostAuth: Subsystem health restored"), 1U);
            EXPECT_EQ(RecordCapture::count("Subsystem health problem"), 0U);
            const ToolResult listed = runTool({"klist", "-c", "/etc/krb5.ccache"});
            EXPECT_NE(listed.output.find("krbtgt/" + toUpper(lab.domain())), std::string::npos) << listed.output;
        },
        "client", blackHoleKrb5Conf(lab));
}

TEST(AgentPeer, UnreachableDirectoryLeavesAPartialStartThatRecovers)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    std::ifstream in(kerberos.clientKeytab(), std::ios::binary);
    const std::string keytab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    withDaemonAgent(lab, keytab, [&](ADAgent& agent) {
        RecordCapture capture("base.adagent", Logger::DEBUG);
        {
            const LdapPortsRejected rejected(lab.dcIp());
            agent.start();
            EXPECT_EQ(RecordCapture::count("start: Problem connecting to DC "), 1U);
            EXPECT_EQ(RecordCapture::count("===Agent: Partially started==="), 1U);
            EXPECT_FALSE(agent.started.load());
            EXPECT_FALSE(agent.dcBinding->isHealthy());
            EXPECT_FALSE(agent.gcBinding->isHealthy());
            EXPECT_NO_THROW(loadSetting("forest")) << "the forest is saved all the same";
        }
        // The directory answers again: the next connect completes start-up.
        agent.dcBinding->tryReconnect("", "");
        EXPECT_TRUE(agent.started.load());
        EXPECT_EQ(RecordCapture::count("===Agent start-up complete==="), 1U);
        EXPECT_EQ(agent.getForest(), toUpper(lab.domain()));
    });
}

TEST(AgentPeer, StaleMachineKeyIsRefusedByTheKdc)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("agent-stale");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    AdminTools tools(lab, admin);
    const std::string host = uniqueName("vxs");
    const std::string keytabPath = dir.path() + "/stale.keytab";
    std::string out;
    ASSERT_EQ(shellOut("timeout 120 adcli join --domain=" + lab.domain() + " --domain-realm=" + lab.realm() +
                           " --domain-controller=" + lab.dcName() + " --login-ccache=" + admin +
                           " --computer-name=" + host + " --host-fqdn=" + host + "." + lab.domain() +
                           " --host-keytab=" + keytabPath + " 2>&1",
                       &out),
              0)
        << out;
    const Cleanup removal([&] { (void)tools.sambaTool("computer delete " + host); });
    ASSERT_EQ(tools.sambaTool("user setpassword '" + host + "$' --random-password", &out), 0) << out;
    std::ifstream in(keytabPath, std::ios::binary);
    const std::string keytab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    withDaemonAgent(
        lab, keytab,
        [&](ADAgent& agent) {
            try {
                agent.getInitCreds(false, false, true);
                ADD_FAILURE() << "a stale key was accepted";
            } catch (const KerberosException& error) {
                EXPECT_EQ(error.rc(), static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED)) << error.what();
            }
            // A random password, not the reset one: the reset bind fails.
            try {
                agent.getInitCreds(false, true, true);
                ADD_FAILURE() << "no password change asked for";
            } catch (const KerberosException& error) {
                EXPECT_EQ(error.rc(), static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED)) << error.what();
            }
            EXPECT_EQ(agent.pwdChange.status, 3);
            EXPECT_FALSE(agent.dcBinding->isHealthy());
            EXPECT_FALSE(agent.gcBinding->isHealthy());
        },
        host);
}

}  // namespace
}  // namespace vexo::test
