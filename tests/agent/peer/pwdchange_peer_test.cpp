// The machine-password change against the lab's dc1 on throw-away computer
// accounts joined with adcli (never the Kerberos fixture's client$): the
// daemon's agent changes its password with its current credentials, and
// resets an account whose password an administrator reset; the keytab,
// the directory's key version and a kinit with the new keytab agree. The
// accounts are deleted at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <sstream>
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
#include "runtime/timequeue.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/peer/agent_peer_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

int pwShell(const std::string& command, std::string* output = nullptr)
{
    const ToolResult result = runTool({"sh", "-c", command});
    if (output != nullptr)
        *output = result.output;
    return result.exitCode;
}

// A throw-away computer account joined with adcli; deleted when it goes.
class JoinedAccount {
public:
    JoinedAccount(const Lab& lab, const std::string& admin, const std::string& dir) : m_lab(lab), m_admin(admin)
    {
        std::random_device device;
        name = "vxpw" + std::to_string(device() % 1000000);
        keytabPath = dir + "/adcli.keytab";
        std::string out;
        joined = pwShell("timeout 120 adcli join --domain=" + lab.domain() + " --domain-realm=" + lab.realm() +
                             " --domain-controller=" + lab.dcName() + " --login-ccache=" + admin +
                             " --computer-name=" + toUpper(name) + " --host-fqdn=" + name + "." + lab.domain() +
                             " --host-keytab=" + keytabPath + " 2>&1",
                         &out) == 0;
        if (!joined)
            std::cerr << out;
    }
    ~JoinedAccount() { (void)sambaTool("computer delete " + name); }
    JoinedAccount(const JoinedAccount&) = delete;
    JoinedAccount& operator=(const JoinedAccount&) = delete;

    int sambaTool(const std::string& args, std::string* out = nullptr) const
    {
        return pwShell("KRB5CCNAME=" + m_admin + " samba-tool " + args + " -H ldap://" + m_lab.dcName() +
                           " --use-kerberos=required -s " + m_lab.dir() + "/client/smb.conf 2>&1",
                       out);
    }
    std::string keytab() const
    {
        std::ifstream in(keytabPath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The account's "msDS-KeyVersionNumber" as the directory has it; -1
    // when it cannot be read.
    int directoryKvno(const std::string& cache = std::string()) const
    {
        std::string base;
        std::list<std::string> parts;
        tokenize(m_lab.domain(), ".", parts);
        for (const std::string& part : parts)
            base += (base.empty() ? "DC=" : ",DC=") + part;
        std::string out;
        if (pwShell("KRB5CCNAME=" + (cache.empty() ? m_admin : cache) + " ldapsearch -LLL -Q -Y GSSAPI -H ldap://" + m_lab.dcName() + " -b " +
                        base + " '(sAMAccountName=" + name + "$)' msDS-KeyVersionNumber 2>&1",
                    &out) != 0) {
            std::cerr << out;
            return -1;
        }
        const std::size_t at = out.find("msDS-KeyVersionNumber: ");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 23);
    }

    std::string name;
    std::string keytabPath;
    bool joined = false;

private:
    const Lab& m_lab;
    std::string m_admin;
};

// The highest key version the keytab holds for each name that contains
// text (lower-cased); -1 when none.
int keytabKvno(const std::string& listing, const std::string& text)
{
    int best = -1;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int kvno = 0;
        std::string principal;
        if (fields >> kvno >> principal && toLower(principal).find(text) != std::string::npos)
            best = std::max(best, kvno);
    }
    return best;
}

// The daemon's agent in a sandbox on the account's keytab; the body gets
// the agent.
void inDaemonSandbox(const Lab& lab, const std::string& admin, const JoinedAccount& account,
                     const std::function<void(ADAgent&)>& body)
{
    Sandbox sandbox;
    sandbox.seedNetworkFiles();
    std::ifstream adminCache(admin.substr(5), std::ios::binary);
    sandbox.seed("/var/tolvenor/admin.ccache",
                 std::string(std::istreambuf_iterator<char>(adminCache), std::istreambuf_iterator<char>()), 0600);
    sandbox.seed("/etc/krb5.keytab", account.keytab(), 0600)
        .seedDir("/var/tolvenor", 0755)
        .seed("/var/tolvenor/kset.domain", lab.domain() + "\n")
        .seed("/var/tolvenor/kset.host", account.name + "." + lab.domain() + "\n")
        .seed("/var/tolvenor/kset.prew2k.host", account.name + "\n");
    sandbox.run([&] {
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        shortDirectoryWaits();
        // The host is in no zone.
        Props().put("agentrix.default.schema", "NULL");
        Props().put("agentrix.krb5.keytab", "/etc/krb5.keytab");
        Props().put("agentrix.krb5.autoedit", "false");
        DBStore dcStore;
        DBStore gcStore;
        VexoCache dcCache(&dcStore);
        VexoCache gcCache(&gcStore);
        dcCache.setObjectHelper(&ADObjectHelper::instance());
        gcCache.setObjectHelper(&ADObjectHelper::instance());
        dcCache.open("/var/tolvenor/dc.cache", 1);
        gcCache.open("/var/tolvenor/gc.cache", 1);
        std::unique_ptr<ADAgent> agent(ADAgent::instance(true, true));
        agent->dcCache = &dcCache;
        agent->gcCache = &gcCache;
        body(*agent);
        agent.reset();
    });
}

// What the keytab and the directory say after a change, checked inside the
// sandbox.
void expectNewKeys(const Lab& lab, const JoinedAccount& account, int kvnoBefore)
{
    const ToolResult listed = runTool({"klist", "-k", "/etc/krb5.keytab"});
    const int kvno = keytabKvno(listed.output, account.name + "$@");
    EXPECT_GT(kvno, kvnoBefore) << listed.output;
    EXPECT_EQ(keytabKvno(listed.output, "host/" + account.name + "."), kvno) << "the SPNs' keys too\n"
                                                                             << listed.output;
    EXPECT_EQ(account.directoryKvno("FILE:/var/tolvenor/admin.ccache"), kvno);
    std::string out;
    EXPECT_EQ(pwShell("kinit -k -t /etc/krb5.keytab -c FILE:/var/tolvenor/kinit.ccache '" + account.name + "$@" +
                          lab.realm() + "' 2>&1",
                      &out),
              0)
        << out;
}

TEST(PwdChangePeer, ChangeWithTheCurrentCredentials)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("pwdchange-peer");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    JoinedAccount account(lab, admin, dir.path());
    ASSERT_TRUE(account.joined);
    const int kvnoBefore = account.directoryKvno();
    ASSERT_GT(kvnoBefore, 0);
    inDaemonSandbox(lab, admin, account, [&](ADAgent& agent) {
        RecordCapture pwd("base.adagent.pwdchange", Logger::DEBUG);
        RecordCapture creds("base.adagent", Logger::DEBUG);
        agent.start();
        ASSERT_TRUE(agent.started.load());
        const std::string newPassword = "Vx-" + std::to_string(std::random_device()()) + "-Pw!aA9";
        EXPECT_NO_THROW(agent.changePassword(newPassword, true));
        const std::string report = agent.pwdChangeReport();
        EXPECT_EQ(report.substr(report.size() - std::string(" Status: Success").size()), " Status: Success")
            << report;
        EXPECT_EQ(RecordCapture::count("Bind using current machine credentials: Yes"), 1U);
        EXPECT_EQ(RecordCapture::count("Machine password complete: Changed and tested successfully!"), 1U);
        // The client host's Samba does not share the machine account: it is
        // asked, and its secrets are left alone.
        EXPECT_EQ(RecordCapture::count("Check if we are sharing password with Samba"), 1U);
        EXPECT_EQ(RecordCapture::count("SambaInterop::setPassword"), 0U);
        EXPECT_EQ(RecordCapture::count(newPassword), 0U);
        EXPECT_TRUE(IsSubSystemHealthy(HEALTH_HOST_PWD));
        expectNewKeys(lab, account, kvnoBefore);
        if (::testing::Test::HasFailure())
            for (const std::string& line : RecordCapture::take())
                std::cerr << line << "\n";
    });
}

TEST(PwdChangePeer, ResetAccountGetsANewPassword)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("pwdchange-reset");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    JoinedAccount account(lab, admin, dir.path());
    ASSERT_TRUE(account.joined);
    // The administrator resets the account: its password is its name, and
    // the keytab no longer matches.
    std::string out;
    ASSERT_EQ(account.sambaTool("user setpassword '" + account.name + "$' --newpassword=" + account.name, &out), 0)
        << out;
    const int kvnoBefore = account.directoryKvno();
    ASSERT_GT(kvnoBefore, 0);
    inDaemonSandbox(lab, admin, account, [&](ADAgent& agent) {
        agent.domain = toUpper(lab.domain());
        agent.dcBinding = agent.getBinding(lab.domain());
        agent.gcBinding = agent.getBinding("$");
        RecordCapture pwd("base.adagent.pwdchange", Logger::DEBUG);
        RecordCapture creds("base.adagent", Logger::DEBUG);
        EXPECT_NO_THROW(agent.getInitCreds(false, true, false));
        EXPECT_EQ(agent.pwdChange.status, 2) << agent.pwdChangeReport();
        EXPECT_EQ(RecordCapture::count("Machine password reset bind: Success"), 1U);
        EXPECT_EQ(RecordCapture::count("pwd=<hidden>"), 1U);
        EXPECT_EQ(RecordCapture::count("pwd=" + account.name), 0U);
        const ToolResult cache = runTool({"klist", "-c", "/etc/krb5.ccache"});
        EXPECT_NE(cache.output.find("krbtgt/" + lab.realm()), std::string::npos) << cache.output;
        expectNewKeys(lab, account, kvnoBefore);
        if (::testing::Test::HasFailure())
            for (const std::string& line : RecordCapture::take())
                std::cerr << line << "\n";
    });
}

TEST(PwdChangePeer, AgeingReconnectsAfterTheDirectoryCameBack)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("pwdchange-ageing");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    JoinedAccount account(lab, admin, dir.path());
    ASSERT_TRUE(account.joined);
    inDaemonSandbox(lab, admin, account, [&](ADAgent& agent) {
        agent.start();
        ASSERT_TRUE(agent.started.load());
        TimeQueue* second = getTimeQueue("bg-SECOND", true, 0);
        saveSetting("globalcatalog", "", 1, 1, 1);
        {
            // An operation on each binding finds the controller gone.
            const LdapPortsRejected rejected(lab.dcIp());
            for (ADCacheBinding* binding : {agent.dcBinding, agent.gcBinding}) {
                binding->close();
                EXPECT_THROW((void)binding->ADHealingBinding::search("(objectClass=*)", "", nullptr, 0, 1, false, false),
                             VEXOException);
                EXPECT_FALSE(binding->isHealthy());
            }
        }
        RecordCapture capture("base.adagent", Logger::DEBUG);
        agent.ageBindings();
        EXPECT_TRUE(agent.dcBinding->isConnected());
        EXPECT_TRUE(agent.gcBinding->isConnected());
        EXPECT_EQ(RecordCapture::count("Domain " + toUpper(lab.domain()) + " switched from disconnected to connected!"),
                  1U);
        EXPECT_EQ(RecordCapture::count("Posted Kerberos credential renewal task to runQueue."), 1U);
        EXPECT_EQ(second->size(), 1U);
        EXPECT_EQ(loadSetting("globalcatalog"), agent.gcBinding->getServer());
        EXPECT_FALSE(loadSetting("globalcatalog").empty());
        while (!second->isEmpty())
            second->dropLast();
        delRunQueue("bg-SECOND", nullptr);
        if (::testing::Test::HasFailure())
            for (const std::string& line : RecordCapture::take())
                std::cerr << line << "\n";
    });
}

// dc2 running in a site of its own, to which the client's subnet belongs:
// its LDAP ping then says it is the closest controller, dc1's does not.
// Everything is put back at the end.
class Dc2InItsOwnSite {
public:
    Dc2InItsOwnSite(const Lab& lab, const std::string& admin) : m_lab(lab), m_admin(admin), m_dc2(lab, "dc2")
    {
        std::random_device device;
        m_site = "vxsite" + std::to_string(device() % 100000);
        std::string out;
        ok = tool("sites create " + m_site + " " + options(), &out) == 0 &&
             tool("sites subnet create " + lab.clientIp() + "/32 " + m_site + " " + options(), &out) == 0 &&
             moveDc2(kDefaultSite, m_site, &out) && replicate("CN=Configuration," + baseDN(), &out) &&
             replicate(baseDN(), &out);
        if (!ok)
            std::cerr << out;
    }
    ~Dc2InItsOwnSite()
    {
        std::string out;
        (void)moveDc2(m_site, kDefaultSite, &out);
        (void)tool("sites subnet remove " + m_lab.clientIp() + "/32 " + options(), &out);
        (void)tool("sites remove " + m_site + " " + options(), &out);
        (void)replicate("CN=Configuration," + baseDN(), &out);
    }
    Dc2InItsOwnSite(const Dc2InItsOwnSite&) = delete;
    Dc2InItsOwnSite& operator=(const Dc2InItsOwnSite&) = delete;

    std::string dc2() const { return "dc2." + m_lab.domain(); }
    bool ok = false;

private:
    static constexpr const char* kDefaultSite = "Default-First-Site-Name";

    std::string baseDN() const
    {
        std::list<std::string> parts;
        tokenize(m_lab.domain(), ".", parts);
        std::string base;
        for (const std::string& part : parts)
            base += (base.empty() ? "DC=" : ",DC=") + part;
        return base;
    }
    std::string options() const
    {
        return "-H ldap://" + m_lab.dcName() + " --use-kerberos=required -s " + m_lab.dir() + "/client/smb.conf";
    }
    int tool(const std::string& args, std::string* out) const
    {
        return pwShell("KRB5CCNAME=" + m_admin + " samba-tool " + args + " 2>&1", out);
    }
    bool replicate(const std::string& nc, std::string* out) const
    {
        return tool("drs replicate " + dc2() + " " + m_lab.dcName() + " " + nc + " --use-kerberos=required -s " +
                        m_lab.dir() + "/client/smb.conf",
                    out) == 0;
    }
    bool moveDc2(const std::string& from, const std::string& to, std::string* out) const
    {
        const std::string sites = ",CN=Sites,CN=Configuration," + baseDN();
        const std::string ldif = "dn: CN=DC2,CN=Servers,CN=" + from + sites +
                                 "\nchangetype: moddn\nnewrdn: CN=DC2\ndeleteoldrdn: 1\nnewsuperior: CN=Servers,CN=" +
                                 to + sites + "\n";
        return pwShell("printf '" + ldif + "' | KRB5CCNAME=" + m_admin + " ldapmodify -Q -Y GSSAPI -H ldap://" +
                           m_lab.dcName() + " 2>&1",
                       out) == 0;
    }

    const Lab& m_lab;
    std::string m_admin;
    Lab::Service m_dc2;
    std::string m_site;
};

TEST(BindingRefreshPeer, SiteLoadBalancingMovesToTheClosestController)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("refresh-peer");
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    kinitLabAdministrator(lab, admin);
    JoinedAccount account(lab, admin, dir.path());
    ASSERT_TRUE(account.joined);
    Dc2InItsOwnSite site(lab, admin);
    ASSERT_TRUE(site.ok);
    inDaemonSandbox(lab, admin, account, [&](ADAgent& agent) {
        Props().put("agentrix.krb5.autoedit", "true");
        Props().put("agentrix.krb5.conf.file", "/etc/krb5.conf");
        agent.start();
        ASSERT_TRUE(agent.started.load());
        ASSERT_EQ(agent.dcBinding->getServer(), lab.dcName());
        // Discovery names dc2 from now on (the lab's DNS has no record of
        // it).
        Props().put("dns.dc." + lab.domain(), site.dc2());
        const std::string before = fileText("/etc/krb5.conf");
        Props().put("agentrix.dc.switch.update.krb5.conf", "false");
        RecordCapture capture("base.adagent", Logger::DEBUG);
        EXPECT_FALSE(agent.refreshBindings());
        EXPECT_EQ(RecordCapture::count("RB: Switch to DC in local site: domain=" + toUpper(lab.domain()) +
                                       ", currDC=" + lab.dcName() + " newDC=" + site.dc2()),
                  1U);
        EXPECT_EQ(agent.dcBinding->getServer(), site.dc2());
        EXPECT_EQ(fileText("/etc/krb5.conf"), before) << "krb5.conf is left alone when asked to";
        // Reads are answered by dc2.
        const ADObject computer = agent.findComputer(nullptr, false);
        EXPECT_TRUE(computer);
        EXPECT_EQ(agent.dcBinding->getServer(), site.dc2());

        // Back on dc1, then the switch with krb5.conf rewritten.
        agent.dcBinding->setBinding(std::make_unique<ADBinding>(toUpper(lab.domain()), agent.machineCCache,
                                                                &agent.krbContext, false, lab.dcName(), ""));
        agent.dcBinding->connect(lab.dcName(), "");
        ASSERT_EQ(agent.dcBinding->getServer(), lab.dcName());
        Props().put("agentrix.dc.switch.update.krb5.conf", "true");
        EXPECT_FALSE(agent.refreshBindings());
        EXPECT_EQ(agent.dcBinding->getServer(), site.dc2());
        const std::string written = fileText("/etc/krb5.conf");
        EXPECT_NE(written, before);
        EXPECT_NE(written.find(site.dc2()), std::string::npos) << written;
        if (::testing::Test::HasFailure())
            for (const std::string& line : RecordCapture::take())
                std::cerr << line << "\n";
    });
}

}  // namespace
}  // namespace vexo::test
