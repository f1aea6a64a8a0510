// ADBinding's controller selection against the lab's dc1: the failures that
// end a selection at once and those that move on to the next controller,
// with the network state's counts of each controller tried; a domain
// nobody serves; the domain check; the global catalog of a domain binding.
// Each body runs in a child (fresh network state and settings); the
// administrator's cache is made once for the suite.
#include "binding/adbinding.h"

#include "discovery/netstate.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/net/peer/adbinding_peer_support.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <krb5.h>
#include <ldap.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using vexo::test::AdminCache;
using vexo::test::dcCounts;
using vexo::test::Lab;

constexpr int kUnknownUser = 1001;
constexpr int kCannotConnect = LDAP_CONNECT_ERROR;  // -11
// Set in the environment of the program re-run under a shifted clock.
constexpr const char* kSkewCacheVariable = "VEXO_ADBIND_SKEW_CACHE";

// The selection steps a test drives itself.
class SelectingBinding : public ADBinding {
public:
    using ADBinding::ADBinding;

    void connectToHosts(const std::vector<std::string>& hosts)
    {
        vexo::SrvEntryList list;
        for (const std::string& host : hosts) {
            vexo::SrvEntry entry;
            entry.host = host;
            list.push_back(entry);
        }
        vexo::Lock lock(mutex());
        connectToList(list, kLdapPort, SERVICE_LDAP);
    }
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string randomSuffix()
{
    std::random_device device;
    std::string out;
    for (int i = 0; i < 8; ++i)
        out += "abcdefghijklmnopqrstuvwxyz0123456789"[device() % 36];
    return out;
}

// In a child: the network state, the DNS cache and the settings start
// afresh; time-outs short enough for an unanswered connect.
void freshState()
{
    vexo::test::freshNetworkState();
    vexo::Props().put("agentrix.ldap.socket.timeout", "1");
}

class ADBindingErrorsPeer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        s_admin = std::make_unique<AdminCache>(*s_lab);
    }
    static void TearDownTestSuite()
    {
        s_admin.reset();
        s_lab.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_admin->ok()) << s_admin->output(); }

    const Lab& lab() const { return *s_lab; }
    const std::string& adminCache() const { return s_admin->name(); }
    const AdminCache& admin() const { return *s_admin; }

    static std::unique_ptr<Lab> s_lab;
    static std::unique_ptr<AdminCache> s_admin;
};

std::unique_ptr<Lab> ADBindingErrorsPeer::s_lab;
std::unique_ptr<AdminCache> ADBindingErrorsPeer::s_admin;

// The KDC knows no such user: every controller of the list is tried, then
// "unknown user".
TEST_F(ADBindingErrorsPeer, UnknownUserAfterEveryListedController)
{
    vexo::test::runInChild([&] {
        freshState();
        const std::string user = "vxnosuch" + randomSuffix() + "@" + lab().domain();
        SelectingBinding binding(lab().domain(), user, "Not-the-password-7", "", false, "");
        try {
            binding.connectToHosts({lab().dcName(), lab().dcIp()});
            ADD_FAILURE() << "connected";
        } catch (const BaseException& e) {
            EXPECT_STREQ(e.what(), "unknown user");
            EXPECT_EQ(e.rc(), kUnknownUser);
        }
        EXPECT_EQ(dcCounts(lab().dcName()).failures, 1);
        EXPECT_EQ(dcCounts(lab().dcIp()).failures, 1);

        // The same through connect and the domain's list (dc1 alone). The
        // walk above left dc1 down in the network state (the encryption
        // types of the request asked the domain's level over connectionless
        // LDAP, which recorded dc1 as answering before it failed), so the
        // list is asked of a fresh state.
        freshState();
        ADBinding listed(lab().domain(), user, "Not-the-password-7", "", false, "");
        try {
            listed.connect("", "", false);
            ADD_FAILURE() << "connected";
        } catch (const BaseException& e) {
            EXPECT_STREQ(e.what(), "unknown user");
            EXPECT_EQ(e.rc(), kUnknownUser);
        }
        EXPECT_EQ(dcCounts(lab().dcName()).failures, 1);
        EXPECT_EQ(listed.handle(), nullptr);
    });
}

// A disabled account: the KDC revokes it, no other controller is asked.
TEST_F(ADBindingErrorsPeer, DisabledUserStopsAtOnce)
{
    const std::string name = "vxoff" + randomSuffix();
    const std::string password = "Off-" + randomSuffix() + "-9aZ";
    const std::string samba = "ip netns exec " + lab().name() + "-dc samba-tool ";
    const std::string conf = " -s " + lab().dir() + "/dc/etc/smb.conf";
    std::string out;
    ASSERT_EQ(vexo::test::shell(samba + "user add " + name + " '" + password + "'" + conf, &out), 0) << out;
    EXPECT_EQ(vexo::test::shell(samba + "user disable " + name + conf, &out), 0) << out;
    vexo::test::runInChild([&] {
        freshState();
        // Preferred controller first: the domain's list (dc1 again) is not
        // asked.
        ADBinding binding(lab().domain(), name + "@" + lab().domain(), password, "", false, "");
        try {
            binding.connect(lab().dcName(), "", false);
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5KDC_ERR_CLIENT_REVOKED) << e.what();
            EXPECT_EQ(e.rc(), -1765328366);
        }
        EXPECT_EQ(dcCounts(lab().dcName()).failures, 1);
        // A list: its second entry is not tried.
        SelectingBinding listed(lab().domain(), name + "@" + lab().domain(), password, "", false, "");
        try {
            listed.connectToHosts({lab().dcIp(), lab().dcName()});
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5KDC_ERR_CLIENT_REVOKED) << e.what();
        }
        EXPECT_EQ(dcCounts(lab().dcIp()).failures, 1);
        EXPECT_EQ(dcCounts(lab().dcName()).failures, 1);
    });
    out.clear();
    EXPECT_EQ(vexo::test::shell(samba + "user delete " + name + conf, &out), 0) << out;
}

// The program's clock an hour ahead of the KDC's, with the library's own
// correction off: the ticket request fails with the skew, at once. The
// shifted clock is this program run again under faketime (the test below,
// disabled unless asked for).
TEST_F(ADBindingErrorsPeer, ClockSkewStopsAtOnce)
{
    vexo::test::ScratchDir dir("adbinding-skew");
    std::string conf = fileText("/etc/krb5.conf");
    const std::size_t at = conf.find("[libdefaults]\n");
    ASSERT_NE(at, std::string::npos) << conf;
    conf.insert(at + 14, "\tkdc_timesync = false\n");
    std::ofstream(dir.path() + "/krb5.conf") << conf;

    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::string asan = "verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan = std::string(options) + ":" + asan;
    const vexo::test::ToolResult run = vexo::test::runTool(
        {"env", "KRB5_CONFIG=" + dir.path() + "/krb5.conf", std::string(kSkewCacheVariable) + "=" + adminCache(),
         "ASAN_OPTIONS=" + asan, "faketime", "-f", "+1h", self, "--gtest_also_run_disabled_tests",
         "--gtest_filter=ADBindingSkewedClock.DISABLED_BindFailsWithTheSkew"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

TEST(ADBindingSkewedClock, DISABLED_BindFailsWithTheSkew)
{
    const char* cache = std::getenv(kSkewCacheVariable);
    if (cache == nullptr)
        GTEST_SKIP() << "run by ADBindingErrorsPeer.ClockSkewStopsAtOnce";
    const Lab lab = Lab::fromEnvironment();
    freshState();
    ADBinding binding(lab.domain().c_str(), cache, false, nullptr, "", nullptr);
    // Preferred controller first: the domain's list (dc1 again) is not
    // asked.
    try {
        binding.connect(lab.dcName(), "", false);
        ADD_FAILURE() << "connected";
    } catch (const KerberosException& e) {
        EXPECT_EQ(e.rc(), KRB5KRB_AP_ERR_SKEW) << e.what();
        EXPECT_EQ(e.rc(), -1765328347);
    }
    EXPECT_EQ(dcCounts(lab.dcName()).failures, 1);
}

// The realm's only KDC is a closed port and no locator is given: no ticket
// anywhere, and the caller learns that no connection could be made.
TEST_F(ADBindingErrorsPeer, UnreachableKdcFailsTheReconnect)
{
    vexo::test::ScratchDir dir("adbinding-nokdc");
    const std::string conf = dir.path() + "/krb5.conf";
    std::ofstream(conf) << "[libdefaults]\n\tdefault_realm = " << lab().realm()
                        << "\n\tdns_lookup_kdc = false\n\tdns_lookup_realm = false\n\trdns = false\n"
                           "\tdns_canonicalize_hostname = false\n[realms]\n\t"
                        << lab().realm() << " = {\n\t\tkdc = 127.0.0.1:1\n\t}\n";
    vexo::test::runInChild([&] {
        ::setenv("KRB5_CONFIG", conf.c_str(), 1);
        freshState();
        const vexo::Shredder password = Lab::readSecret(lab().userPasswordFile());
        ADBinding binding(lab().domain(), "labuser@" + lab().domain(), password.str(), "", false, "");
        try {
            binding.connect("", "", false);
            ADD_FAILURE() << "connected";
        } catch (const LDAPException& e) {
            EXPECT_STREQ(e.what(), "reconnect failed");
            EXPECT_EQ(e.rc(), kCannotConnect);
        }
        EXPECT_EQ(dcCounts(lab().dcName()).failures, 1);
    });
}

// No controller of the domain in DNS: the domain's and the catalog's texts.
TEST_F(ADBindingErrorsPeer, DomainWithoutControllers)
{
    vexo::test::runInChild([&] {
        freshState();
        for (const bool gc : {false, true}) {
            SCOPED_TRACE(gc);
            ADBinding binding("NOSUCH.TEST", adminCache().c_str(), gc, nullptr, "", nullptr);
            try {
                binding.connect("", "", false);
                ADD_FAILURE() << "connected";
            } catch (const LDAPException& e) {
                EXPECT_STREQ(e.what(), gc ? "Cannot resolve  service providers for 'NOSUCH.TEST'. Check DNS."
                                          : "Cannot resolve LDAP service providers for 'NOSUCH.TEST'. Check DNS.");
                EXPECT_EQ(e.rc(), kCannotConnect);
            }
        }
    });
}

// The preferred controller alone: one of another domain leaves no handle;
// "$$$" takes the controller's domain.
TEST_F(ADBindingErrorsPeer, PreferredControllerOfAnotherDomain)
{
    vexo::test::runInChild([&] {
        freshState();
        ADBinding other("OTHER.TEST", adminCache().c_str(), false, nullptr, "", nullptr);
        try {
            other.connect(lab().dcName(), "", true);
            ADD_FAILURE() << "connected";
        } catch (const vexo::BadDataException& e) {
            EXPECT_STREQ(e.what(), "Connected to wrong domain. Expected OTHER.TEST, connected to VEXOLAB.TEST");
        }
        EXPECT_EQ(other.handle(), nullptr);
        EXPECT_FALSE(other.isConnected());

        ADBinding any("$$$", adminCache().c_str(), false, nullptr, "", nullptr);
        any.connect(lab().dcName(), "", true);
        EXPECT_EQ(any.getDomain(), "VEXOLAB.TEST");
        EXPECT_NE(any.handle(), nullptr);
    });
}

// A list whose first entry never answers: counted as a failure, the next
// controller binds and is counted as a success.
TEST_F(ADBindingErrorsPeer, ListMovesPastASilentController)
{
    vexo::test::runInChild([&] {
        freshState();
        SelectingBinding binding(lab().domain().c_str(), adminCache().c_str(), false, nullptr, "", nullptr);
        binding.connectToHosts({lab().blackholeIp(), lab().dcName()});
        EXPECT_EQ(binding.getServer(), lab().dcName());
        EXPECT_EQ(binding.getDomain(), "VEXOLAB.TEST");
        EXPECT_EQ(dcCounts(lab().blackholeIp()).failures, 1);
        EXPECT_EQ(dcCounts(lab().blackholeIp()).successes, 0);
        EXPECT_EQ(dcCounts(lab().dcName()).failures, 0);
        EXPECT_EQ(dcCounts(lab().dcName()).successes, 1);
    });
}

// The preferred controller refuses the connection and only it may be
// tried: its error, recorded under its lower-cased name, and no list (dc1,
// the list's only entry, is not tried a second time).
TEST_F(ADBindingErrorsPeer, PreferredOnlyBehindARejectRule)
{
    vexo::test::runInChild([&] {
        freshState();
        ADBinding binding(lab().domain().c_str(), adminCache().c_str(), false, nullptr, "", nullptr);
        vexo::test::ResetRule rule(lab().dcIp(), 389);
        try {
            binding.connect("DC1.VEXOLAB.TEST", "", true);
            ADD_FAILURE() << "connected";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << e.what();
        }
        rule.remove();
        EXPECT_EQ(dcCounts("dc1.vexolab.test").failures, 1);
        EXPECT_EQ(dcCounts("dc1.vexolab.test").successes, 0);
        EXPECT_EQ(binding.handle(), nullptr);
    });
}

// The global catalog of a domain binding: the forest root's domain, port
// 3268, and a search from the empty base that reaches every partition.
TEST_F(ADBindingErrorsPeer, GlobalCatalogOfADomainBinding)
{
    vexo::test::runInChild([&] {
        freshState();
        ADBinding dc(lab().domain().c_str(), adminCache().c_str(), false, nullptr, "", nullptr);
        dc.connect(lab().dcName(), "", true);
        ADBinding gc(dc, true);
        EXPECT_TRUE(gc.isGC());
        EXPECT_EQ(gc.getDomain(), "VEXOLAB.TEST");
        const char* const attrs[] = {"cn", nullptr};
        const std::string filter = "(|(sAMAccountName=labuser)(objectClass=crossRefContainer))";
        const vexo::ADObjectList found = gc.search(filter, "", attrs, LDAP_SCOPE_SUBTREE, 0, false, false);
        EXPECT_EQ(gc.getServer(), lab().dcName());
        EXPECT_EQ(ntohs(gc.peerAddressCopy().sin_port), ADBinding::kGcPort);
        ASSERT_TRUE(found);
        std::set<std::string> dns;
        for (vexo::ADObject entry : *found)
            dns.insert(static_cast<std::string>(entry["_dn"]));
        // A domain entry and one of the configuration partition.
        EXPECT_EQ(dns.count("CN=labuser,CN=Users,DC=vexolab,DC=test"), 1u);
        EXPECT_EQ(dns.count("CN=Partitions,CN=Configuration,DC=vexolab,DC=test"), 1u);

        std::string out;
        ASSERT_EQ(admin().run("ldapsearch -LLL -o ldif-wrap=no -Q -Y GSSAPI -N -H ldap://" + lab().dcName() +
                                  ":3268 -b '' '" + filter + "' dn",
                              &out),
                  0)
            << out;
        std::set<std::string> expected;
        for (std::size_t at = out.find("dn: "); at != std::string::npos; at = out.find("dn: ", at + 4))
            expected.insert(out.substr(at + 4, out.find('\n', at) - at - 4));
        EXPECT_EQ(dns, expected) << out;
    });
}

}  // namespace
