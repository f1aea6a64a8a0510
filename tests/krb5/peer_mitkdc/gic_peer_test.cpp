// The GIC step against the lab's MIT KDC: a proxy in front of it answers
// the first TGS requests with "TGT has been revoked".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "krb5/find_kdc.h"
#include "krb5/krb5ext/krb5ext.h"
#include "tests/krb5/peer_mitkdc/kdc_proxy.h"
#include "tests/krb5/peer_mitkdc/password_gic.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"

namespace {

using vexo::test::Lab;
using vexo::test::Sandbox;

using vexo::test::KdcProxy;

const char SERVICE[] = "ldap/slapd.ldaplab.test@MITLAB.TEST";

using vexo::test::copyPassword;
using vexo::test::freePassword;
using vexo::test::gicCalls;
using vexo::test::passwordGic;

// The KDC service is started once for the suite and shared; everything else is built anew inside
// request(), so the tests differ only in the numbers they pass to it.
class GicPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc"); }
    static void TearDownTestSuite() { s_kdc.reset(); }
    static const Lab& lab()
    {
        // Read from the environment on the first call and kept for all later ones.
        static const Lab l = Lab::fromEnvironment();
        return l;
    }

    // A service-ticket request on a cache holding labuser's TGT, the proxy
    // refusing the first `refusals` TGS requests.
    static void request(int refusals, bool withCallback, krb5_error_code expected, int expectedCalls,
                        int error = 20)
    {
        // Made before the sandbox body, which reads proxy.port by reference, and destroyed only
        // after run() has returned.
        KdcProxy proxy(lab().mitKdcIp(), refusals, error);
        std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
        Sandbox()
            .locateModule()
            .seed("/etc/krb5.conf", "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                                    " rdns = false\n dns_canonicalize_hostname = false\n")
            .run([&] {
                vexo::test::TableDcLookup table;
                // The krb5.conf above names no KDC and switches the DNS lookup off, so this entry
                // is what leads requests for the realm to the proxy rather than straight to the
                // KDC.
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
                // Zeroed after the direct passwordGic call above, so the count checked below
                // covers the service-ticket request alone.
                gicCalls = 0;
                krb5_ccache cache = nullptr;
                ASSERT_EQ(krb5_cc_resolve(context, "MEMORY:gic", &cache), 0);
                ASSERT_EQ(krb5_cc_initialize(context, cache, client), 0);
                ASSERT_EQ(krb5_cc_store_cred(context, cache, &tgt), 0);
                // The cache holds its own copy of the credential by now, so these contents can go.
                krb5_free_cred_contents(context, &tgt);
                if (withCallback) {
                    ASSERT_EQ(krb5_set_gic_callback(context, passwordGic, &password, copyPassword, freePassword), 0);
                }
                krb5_creds in;
                std::memset(&in, 0, sizeof(in));
                // Borrowed, not copied: client is freed once, by its own call below, and in.server
                // separately. Freeing all of in's contents would release client twice.
                in.client = client;
                ASSERT_EQ(krb5_parse_name(context, SERVICE, &in.server), 0);
                krb5_creds* out = nullptr;
                // EXPECT and not ASSERT, so a wrong result still reaches the clean-up; out stays
                // null when the request fails.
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
    // Refusals 1 and 2 use up the first attempt, the callback runs once, and the repeated attempt
    // finds the proxy letting requests through.
    request(2, true, 0, 1);
}

TEST_F(GicPeer, SecondRevocationFails)
{
    // Refusals 1 and 2 lead to the callback, 3 and 4 use up the repeated attempt. The error is
    // then returned and the callback is not run a second time.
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
    // With nothing refused the request succeeds and an attached callback stays unused.
    request(0, true, 0, 0);
}

}  // namespace
