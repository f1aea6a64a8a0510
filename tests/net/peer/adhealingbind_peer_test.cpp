// ADHealingBinding against the lab's controllers when dc1's LDAP ports stop
// answering: disconnected mode, the deferred reconnect, the reconnect to the
// same controller, and the fail-over to dc2 with and without a delay. The
// ports are rejected by an nft table in the client namespace (LDAP and GC
// only: DNS and Kerberos on dc1 keep working). Each body runs in a sandbox
// with the lab client's krb5.conf, hosts and resolv.conf and an
// administrator cache from kinit.
#include "binding/adhealingbind.h"

#include "discovery/netstate.h"
#include "krb5/kerb_wrap.h"
#include "net/netclock.h"
#include "runtime/ulkexcept.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/net/peer/sasl_peer_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using vexo::test::Lab;
using vexo::test::RecordCapture;
using vexo::test::shell;

constexpr const char* kHealingAdminCache = "FILE:/tmp/healbind-admin.ccache";
constexpr const char* kChannel = "base.bind.healing";
constexpr const char* kDomain = "vexolab.test";
constexpr const char* kDc1 = "dc1.vexolab.test";
constexpr const char* kDc2 = "dc2.vexolab.test";
// Short waits: a rejected port fails at once, but a mistake must not hang.
// No NTP probe of a controller found: dc2 serves no time, and its three
// tries would cost seconds.
constexpr const char* kTimeouts = "agentrix.sntp.enabled: false\n"
                                  "agentrix.ldap.socket.timeout: 3\n"
                                  "agentrix.tcp.connect.timeout: 3\n"
                                  "agentrix.udp.timeout: 2\n"
                                  "agentrix.ldap.timeout: 5\n";

// Rejects a controller's LDAP ports (TCP and UDP 389, TCP 3268) on the way
// out of the client namespace, so that a connect is refused at once. The
// object lives in the test's own process; a sandboxed body (a fork) may add
// or remove the rule, and the destructor removes it whatever the body did.
class LdapPortsRejected {
public:
    explicit LdapPortsRejected(std::string ip, bool now = true)
        : m_ip(std::move(ip)), m_table("vexo_healbind_" + std::to_string(getpid()) + "_" + std::to_string(++s_tables))
    {
        if (now)
            add();
    }
    ~LdapPortsRejected() { remove(); }
    LdapPortsRejected(const LdapPortsRejected&) = delete;
    LdapPortsRejected& operator=(const LdapPortsRejected&) = delete;

    void add()
    {
        const std::string script =
            "add table inet " + m_table + "\n" +                                                //
            "add chain inet " + m_table + " out { type filter hook output priority 0; }\n" +  //
            "add rule inet " + m_table + " out ip daddr " + m_ip + " tcp dport { 389, 3268 } reject with tcp reset\n" +
            "add rule inet " + m_table + " out ip daddr " + m_ip + " udp dport 389 reject\n";
        const auto result = vexo::test::runTool({"nft", "-f", "-"}, script);
        if (result.exitCode != 0)
            throw std::runtime_error("nft: " + result.output);
    }
    // Deleting a table already gone is harmless.
    void remove() { vexo::test::runTool({"nft", "delete", "table", "inet", m_table}); }

private:
    static inline int s_tables = 0;
    std::string m_ip;
    std::string m_table;
};

vexo::test::Sandbox healingSandbox(const std::string& config)
{
    vexo::test::Sandbox sb;
    sb.seedNetworkFiles();
    sb.seed("/etc/tolvenor/tolvenor.conf", std::string(kTimeouts) + config);
    return sb;
}

// In the body: a clean network state from the sandbox's configuration and
// the administrator's TGT in kHealingAdminCache. SIGPIPE is ignored, as the agent
// ignores it: writes on a connection the rule resets must not end the body.
void prepareBody(const Lab& lab)
{
    ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);
    vexo::test::freshNetworkState();
    std::string out;
    ASSERT_EQ(shell(std::string("KRB5CCNAME=") + kHealingAdminCache + " kinit administrator@" + lab.realm() + " < "
                        + lab.adminPasswordFile(),
                    &out),
              0)
        << out;
}

std::string peerIp(ADHealingBinding& binding)
{
    const struct sockaddr_in peer = binding.address();
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

// A read of the base entry; the LDAPException it raises, if any.
std::unique_ptr<LDAPException> readFails(ADHealingBinding& binding)
{
    const char* const attrs[] = {"distinguishedName", nullptr};
    try {
        binding.fetch("DC=vexolab,DC=test", attrs, "(objectclass=*)", false);
    } catch (const LDAPException& e) {
        return std::make_unique<LDAPException>(e);
    }
    return nullptr;
}

// The binding's answers equal ldapsearch's on server: the root DSE's host
// name and the user entries.
void expectReadsEqualLdapsearch(ADHealingBinding& binding, const std::string& server)
{
    const std::string ldapsearch =
        std::string("KRB5CCNAME=") + kHealingAdminCache + " ldapsearch -LLL -o ldif-wrap=no -Q -Y GSSAPI -N -H ldap://";
    std::string out;
    ASSERT_EQ(shell(ldapsearch + server + " -s base -b '' dnsHostName", &out), 0) << out;
    const char* const rootAttrs[] = {"dnsHostName", nullptr};
    vexo::ADObject root = binding.fetch("", rootAttrs, "(objectclass=*)", false);
    ASSERT_TRUE(root);
    const std::string host = root["dnsHostName"];
    EXPECT_NE(out.find("dnsHostName: " + host + "\n"), std::string::npos) << out;
    EXPECT_EQ(vexo::toLower(host), server);

    // Writes on dc1 reach a running dc2 on samba's own schedule, so the user
    // set may change under the reads: the binding's read counts once
    // ldapsearch found the same set before and after it.
    auto ldapsearchUsers = [&] {
        std::string users;
        EXPECT_EQ(shell(ldapsearch + server + " -b DC=vexolab,DC=test '(objectClass=user)' sAMAccountName"
                            + " | grep '^sAMAccountName: ' | LC_ALL=C sort",
                        &users),
                  0)
            << users;
        return users;
    };
    auto bindingUsers = [&] {
        const char* const attrs[] = {"sAMAccountName", nullptr};
        vexo::ADObjectList users = binding.search("(objectClass=user)", "", attrs, 2, 0, false, false);
        std::vector<std::string> names;
        for (auto& user : *users)
            names.push_back("sAMAccountName: " + static_cast<std::string>(user["sAMAccountName"]));
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names)
            joined += name + "\n";
        return joined;
    };
    std::string joined;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        out = ldapsearchUsers();
        joined = bindingUsers();
        const std::string after = ldapsearchUsers();
        if ((out == after && joined == out) || std::chrono::steady_clock::now() > deadline)
            break;
        ::sleep(1);
    }
    EXPECT_EQ(joined, out);
    EXPECT_NE(joined.find("sAMAccountName: labuser\n"), std::string::npos) << joined;
}

// A lost controller: the read fails after its retry, the binding refuses
// work without touching the network, and comes back through tryReconnect
// once the ports answer again.
TEST(ADHealingBindingPeer, LostControllerIsDeferredUntilReconnected)
{
    const Lab lab = Lab::fromEnvironment();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (nft)";
    LdapPortsRejected rule(lab.dcIp(), false);
    healingSandbox("").run([&] {
        prepareBody(lab);
        RecordCapture records(kChannel);
        vexo::KerberosContext context;
        ADHealingBinding binding(kDomain, kHealingAdminCache, &context, false, kDc1, "");
        ASSERT_EQ(readFails(binding), nullptr);
        EXPECT_EQ(binding.connectionState(), ADHealingBinding::Connected);

        rule.add();
        const auto failure = readFails(binding);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->rc(), -1) << failure->what();
        EXPECT_EQ(binding.connectionState(), ADHealingBinding::Disconnected);
        EXPECT_FALSE(binding.isHealthy());
        EXPECT_EQ(RecordCapture::matching("Lost connection to dc1.vexolab.test. Running in disconnected mode: ").size(),
                  2u);
        EXPECT_EQ(RecordCapture::count("Retrying fetch after failure (DC:dc1.vexolab.test)"), 1u);

        // The ports answer again, but a disconnected binding does not try.
        rule.remove();
        {
            vexo::test::TsharkCapture capture("tcp[tcpflags] & tcp-syn != 0", "lab0");
            const auto start = std::chrono::steady_clock::now();
            const auto deferred = readFails(binding);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            ASSERT_NE(deferred, nullptr);
            EXPECT_EQ(deferred->rc(), -1);
            EXPECT_STREQ(deferred->what(),
                         "Last error was unexpected disconnect dc1.vexolab.test; deferring reconnect.");
            EXPECT_LT(elapsed, std::chrono::milliseconds(500));
            EXPECT_TRUE(capture.fields({"frame.number"}).empty()) << "a SYN left";
        }
        EXPECT_EQ(binding.connectionState(), ADHealingBinding::Disconnected);

        {
            // The same capture sees the reconnect's SYN to dc1's LDAP port.
            vexo::test::TsharkCapture capture("tcp[tcpflags] & tcp-syn != 0", "lab0");
            binding.tryReconnect(kDc1, "");
            const std::string toLdap = "ip.dst == " + lab.dcIp() + " && tcp.dstport == 389";
            EXPECT_FALSE(capture.fields({"frame.number"}, toLdap).empty());
        }
        EXPECT_EQ(RecordCapture::count("Reconnected to dc1.vexolab.test.  Running in connected mode."), 1u);
        EXPECT_EQ(binding.connectionState(), ADHealingBinding::Connected);
        EXPECT_EQ(readFails(binding), nullptr);
    });
}

// The second controller for the fail-over tests: started by the first of
// them (its first start joins it to the domain), stopped once the program's
// tests are done.
class SecondController : public testing::Environment {
public:
    static Lab& lab()
    {
        if (!s_lab) {
            s_lab = std::make_unique<Lab>(Lab::fromEnvironment());
            s_dc2 = std::make_unique<Lab::Service>(*s_lab, "dc2");
        }
        return *s_lab;
    }
    void TearDown() override
    {
        s_dc2.reset();
        s_lab.reset();
    }

private:
    static inline std::unique_ptr<Lab> s_lab;
    static inline std::unique_ptr<Lab::Service> s_dc2;
};

// gtest owns the environment.
[[maybe_unused]] testing::Environment* const kSecondController =
    testing::AddGlobalTestEnvironment(new SecondController);

class ADHealingBindingRetry : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (nft, dc2)";
        m_lab = &SecondController::lab();
    }
    const Lab* m_lab = nullptr;
};

// The parameter is the fail-over delay in minutes.
class ADHealingBindingFailover : public ADHealingBindingRetry, public testing::WithParamInterface<int> {};

// dc1 lost on the first connect; the ageing task's choice (a discovered
// controller once fail-over is allowed, else the current one) given to
// tryReconnect. Without a delay the first connect may fail over already, so
// dc2 is lost too until the binding is disconnected.
TEST_P(ADHealingBindingFailover, ReconnectGoesToTheControllerDiscoveryAnswers)
{
    const int delayMinutes = GetParam();
    const Lab& lab = *m_lab;
    LdapPortsRejected dc1Lost(lab.dcIp());
    std::unique_ptr<LdapPortsRejected> dc2Lost;
    if (delayMinutes == 0)
        dc2Lost = std::make_unique<LdapPortsRejected>(lab.dc2Ip());
    healingSandbox("dns.dc.vexolab.test: dc1.vexolab.test dc2.vexolab.test\n"
                   "agentrix.binding.dc.failover.delay: "
                   + std::to_string(delayMinutes) + "\n")
        .run([&] {
            prepareBody(lab);
            RecordCapture records(kChannel);
            vexo::KerberosContext context;
            ADHealingBinding binding(kDomain, kHealingAdminCache, &context, false, kDc1, "");
            const auto failure = readFails(binding);
            ASSERT_NE(failure, nullptr);
            // Both lost, the fail-over finds no controller to try (-11).
            EXPECT_EQ(failure->rc(), dc2Lost ? -11 : -1) << failure->what();
            EXPECT_EQ(binding.connectionState(), ADHealingBinding::Disconnected);
            if (dc2Lost) {
                dc2Lost->remove();
                // As when the down record of dc2 has expired.
                vexo::NetworkState::flushDC(kDc2);
            }

            // The choice of the ageing task.
            auto chooseAndReconnect = [&] {
                const std::string server =
                    binding.allowDCFailover()
                        ? vexo::NetworkState::getDCForDomain(kDomain, vexo::SERVICE_LDAP, false, "", false)
                        : binding.getServer();
                binding.tryReconnect(server, "");
                return server;
            };
            if (delayMinutes > 0) {
                for (const time_t offset : {0, 50}) {
                    SCOPED_TRACE(offset);
                    vexo::setNetClockOffset(offset);
                    EXPECT_FALSE(binding.allowDCFailover());
                    EXPECT_EQ(chooseAndReconnect(), kDc1);
                    EXPECT_EQ(binding.connectionState(), ADHealingBinding::Disconnected);
                }
                vexo::setNetClockOffset(61);
            }
            EXPECT_TRUE(binding.allowDCFailover());
            EXPECT_EQ(chooseAndReconnect(), kDc2);
            vexo::setNetClockOffset(0);
            EXPECT_EQ(binding.connectionState(), ADHealingBinding::Connected);
            EXPECT_EQ(binding.getServer(), kDc2);
            EXPECT_EQ(peerIp(binding), lab.dc2Ip());
            EXPECT_EQ(RecordCapture::count("Reconnected to dc2.vexolab.test.  Running in connected mode."), 1u);
            expectReadsEqualLdapsearch(binding, kDc2);
        });
}

// Without a delay a read that loses dc1 is served by dc2 within its retry.
TEST_F(ADHealingBindingRetry, WithoutDelayFailsOverToTheSecondController)
{
    const Lab& lab = *m_lab;
    LdapPortsRejected dc1Lost(lab.dcIp(), false);
    healingSandbox("dns.dc.vexolab.test: dc1.vexolab.test dc2.vexolab.test\n").run([&] {
        prepareBody(lab);
        RecordCapture records(kChannel);
        vexo::KerberosContext context;
        ADHealingBinding binding(kDomain, kHealingAdminCache, &context, false, kDc1, "");
        ASSERT_EQ(readFails(binding), nullptr);
        EXPECT_EQ(binding.getServer(), kDc1);
        dc1Lost.add();
        EXPECT_EQ(readFails(binding), nullptr);
        EXPECT_EQ(binding.connectionState(), ADHealingBinding::Connected);
        EXPECT_EQ(binding.getServer(), kDc2);
        EXPECT_EQ(peerIp(binding), lab.dc2Ip());
        EXPECT_EQ(RecordCapture::count("Retrying fetch after failure (DC:dc1.vexolab.test)"), 1u);
        EXPECT_EQ(RecordCapture::count("Lost connection to "), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Delay, ADHealingBindingFailover, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("None") : std::to_string(info.param) + "Minute";
                         });

}  // namespace
