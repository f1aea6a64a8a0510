// The GIC step against the lab's MIT KDC: a proxy in front of it answers
// the first TGS requests with "TGT has been revoked".
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "krb5/find_kdc.h"
#include "krb5/krb5ext/krb5ext.h"
#include "tests/krb5/peer_mitkdc/password_gic.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"

namespace {

using vexo::test::Lab;
using vexo::test::Sandbox;

const char SERVICE[] = "ldap/slapd.ldaplab.test@MITLAB.TEST";

int freePort()
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

class KdcProxy {
public:
    KdcProxy(const std::string& upstream, int refusals, int error) : port(freePort()), m_dir("kdcproxy")
    {
        m_process.start({"/usr/bin/python3", vexo::test::sourceDir() + "/tests/lab/kdcproxy.py", "--address",
                         "127.0.0.1", "--port", std::to_string(port), "--upstream", upstream + ":88", "--type",
                         "tgs", "--count", std::to_string(refusals), "--error", std::to_string(error), "--log",
                         m_dir.path() + "/requests.log"},
                        m_dir.path() + "/proxy.log");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_process.logTail().find("ready") == std::string::npos) {
            if (!m_process.running() || std::chrono::steady_clock::now() > end) {
                throw std::runtime_error("kdcproxy did not start: " + m_process.logTail());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const int port;

private:
    vexo::test::ScratchDir m_dir;
    vexo::test::ServerProcess m_process;
};

using vexo::test::copyPassword;
using vexo::test::freePassword;
using vexo::test::gicCalls;
using vexo::test::passwordGic;

class GicPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc"); }
    static void TearDownTestSuite() { s_kdc.reset(); }
    static const Lab& lab()
    {
        static const Lab l = Lab::fromEnvironment();
        return l;
    }

    // A service-ticket request on a cache holding labuser's TGT, the proxy
    // refusing the first `refusals` TGS requests.
    static void request(int refusals, bool withCallback, krb5_error_code expected, int expectedCalls,
                        int error = 20)
    {
        KdcProxy proxy(lab().mitKdcIp(), refusals, error);
        std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
        Sandbox()
            .locateModule()
            .seed("/etc/krb5.conf", "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                                    " rdns = false\n dns_canonicalize_hostname = false\n")
            .run([&] {
                vexo::test::TableDcLookup table;
                table.add("mitlab.test", 2, "127.0.0.1", proxy.port);
                ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
                krb5_context context = nullptr;
                ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
                ASSERT_EQ(krb5_set_dc_locator_callback(context, krb5_dc_locator_callback), 0);
                krb5_principal client = nullptr;
                ASSERT_EQ(krb5_parse_name(context, "labuser@MITLAB.TEST", &client), 0);
                krb5_creds tgt;
                std::memset(&tgt, 0, sizeof(tgt));
                ASSERT_EQ(passwordGic(context, &tgt, client, &password, nullptr, nullptr, nullptr), 0);
                gicCalls = 0;
                krb5_ccache cache = nullptr;
                ASSERT_EQ(krb5_cc_resolve(context, "MEMORY:gic", &cache), 0);
                ASSERT_EQ(krb5_cc_initialize(context, cache, client), 0);
                ASSERT_EQ(krb5_cc_store_cred(context, cache, &tgt), 0);
                krb5_free_cred_contents(context, &tgt);
                if (withCallback) {
                    ASSERT_EQ(krb5_set_gic_callback(context, passwordGic, &password, copyPassword, freePassword), 0);
                }
                krb5_creds in;
                std::memset(&in, 0, sizeof(in));
                in.client = client;
                ASSERT_EQ(krb5_parse_name(context, SERVICE, &in.server), 0);
                krb5_creds* out = nullptr;
                EXPECT_EQ(vx_krb5_get_credentials(context, 0, cache, &in, &out), expected);
                EXPECT_EQ(gicCalls, expectedCalls);
                if (out != nullptr) {
                    krb5_free_creds(context, out);
                }
                krb5_free_principal(context, in.server);
                krb5_free_principal(context, client);
                krb5_cc_destroy(context, cache);
                krb5_free_context(context);
            });
    }

    static std::unique_ptr<Lab::Service> s_kdc;
};
std::unique_ptr<Lab::Service> GicPeer::s_kdc;

}  // namespace

namespace {

// Stock 1.20 asks twice per request after an error (with referrals, then
// without), so one revocation the request sees takes two refusals.
TEST_F(GicPeer, OneRevocationIsRecoveredThroughTheCallbackOnce)
{
    request(2, true, 0, 1);
}

TEST_F(GicPeer, SecondRevocationFails)
{
    request(4, true, KRB5KDC_ERR_TGT_REVOKED, 1);
}

TEST_F(GicPeer, WithoutCallbackTheErrorComesAtOnce)
{
    request(2, false, KRB5KDC_ERR_TGT_REVOKED, 0);
}

TEST_F(GicPeer, OtherFailuresNeverCallIt)
{
    // "Server not found in Kerberos database" (7), and no refusal at all.
    request(2, true, KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, 0, 7);
    request(0, true, 0, 0);
}

}  // namespace
