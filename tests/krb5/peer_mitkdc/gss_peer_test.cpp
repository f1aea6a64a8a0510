// GSS security contexts whose Kerberos mechanism finds the lab's MIT KDC
// through our locator, and recovers from a revoked TGT once.
#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "krb5/find_kdc.h"
#include "krb5/krb5ext/gssext.h"
#include "tests/krb5/peer_mitkdc/mitkdc_peer_support.h"
#include "tests/krb5/peer_mitkdc/password_gic.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"
#include "tests/support/source_dir.h"

namespace {

using vexo::test::Lab;
using vexo::test::lab;
using vexo::test::Sandbox;

// The descriptor holds the length and the contents octets only, without a DER tag. The cast is
// needed because the elements pointer is not const.
gss_OID_desc spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

using vexo::test::copyPassword;
using vexo::test::freePassword;
using vexo::test::gicCalls;
using vexo::test::passwordGic;

// labuser's TGT into FILE:/tmp/gss.cc, found through the table.
void fillCache(const std::string& password)
{
    // The ASSERT macros need a function returning void, and a failure leaves only this function:
    // the calling test body goes on.
    krb5_context context = nullptr;
    ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
    ASSERT_EQ(krb5_set_dc_locator_callback(context, krb5_dc_locator_callback), 0);
    krb5_principal client = nullptr;
    ASSERT_EQ(krb5_parse_name(context, "labuser@MITLAB.TEST", &client), 0);
    krb5_creds tgt;
    std::memset(&tgt, 0, sizeof(tgt));
    ASSERT_EQ(krb5_get_init_creds_password(context, &tgt, client, password.c_str(), nullptr, nullptr, 0, nullptr,
                                           nullptr),
              0);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context, "FILE:/tmp/gss.cc", &cache), 0);
    // Initializing empties an existing file, so a second fillCache also drops the service tickets
    // an earlier establish() left there.
    ASSERT_EQ(krb5_cc_initialize(context, cache, client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache, &tgt), 0);
    // Closed and not destroyed: the file has to stay for establish(), which names it again.
    krb5_cc_close(context, cache);
    krb5_free_cred_contents(context, &tgt);
    krb5_free_principal(context, client);
    krb5_free_context(context);
}

// major and minor are the initiator's; accepted is the acceptor's verdict and stays false when the
// initiator failed or gave no token.
struct Outcome {
    OM_uint32 major = 0;
    OM_uint32 minor = 0;
    bool accepted = false;
};

// One establishment through vx_gss_init_sec_context, the first token given
// to the stock acceptor with the lab's slapd keytab.
Outcome establish(gss_OID mech, bool locator, const std::string* gicPassword)
{
    Outcome out;
    gss_buffer_desc nameText{std::strlen("ldap@slapd.ldaplab.test"), const_cast<char*>("ldap@slapd.ldaplab.test")};
    gss_name_t target = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    EXPECT_EQ(gss_import_name(&minor, &nameText, GSS_C_NT_HOSTBASED_SERVICE, &target), GSS_S_COMPLETE);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    // Both settings are attached before the context exists, with the context variable passed in
    // still unset. The check after them makes sure neither call created a context, because
    // vx_gss_init_sec_context must see GSS_C_NO_CONTEXT to begin a new one.
    if (locator) {
        EXPECT_EQ(gss_init_server_locator(&minor, &context, GSS_C_NO_OID, krb5_dc_locator_callback), GSS_S_COMPLETE);
    }
    if (gicPassword != nullptr) {
        EXPECT_EQ(gss_init_gic_callback(&minor, &context, GSS_C_NO_OID, passwordGic,
                                        const_cast<std::string*>(gicPassword), copyPassword, freePassword),
                  GSS_S_COMPLETE);
    }
    EXPECT_EQ(context, GSS_C_NO_CONTEXT);
    gss_buffer_desc token{0, nullptr};
    // No request flags, so no mutual authentication: the Kerberos mechanism is complete after its
    // first token and no reply has to be fed back. out.minor is written here only; the later calls
    // use the local minor and so leave the code of a failure intact.
    out.major = vx_gss_init_sec_context(&out.minor, GSS_C_NO_CREDENTIAL, &context, target, mech, 0, 0,
                                        GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr,
                                        "FILE:/tmp/gss.cc");
    // GSS_ERROR ignores supplementary bits such as GSS_S_CONTINUE_NEEDED, so a SPNEGO initiator
    // that still expects an answer also gets its token tried.
    if (!GSS_ERROR(out.major) && token.length > 0) {
        gss_ctx_id_t acceptor = GSS_C_NO_CONTEXT;
        gss_buffer_desc reply{0, nullptr};
        // Without an explicit credential the acceptor takes its keys from the keytab that
        // environment() registered.
        const OM_uint32 accepted = gss_accept_sec_context(&minor, &acceptor, GSS_C_NO_CREDENTIAL, &token,
                                                          GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr, &reply, nullptr,
                                                          nullptr, nullptr);
        out.accepted = accepted == GSS_S_COMPLETE;
        gss_release_buffer(&minor, &reply);
        gss_delete_sec_context(&minor, &acceptor, GSS_C_NO_BUFFER);
    }
    gss_release_buffer(&minor, &token);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    gss_release_name(&minor, &target);
    return out;
}

// It names no KDC and turns DNS off, so a context without the locator cannot find one. The
// revocation test appends a [realms] section to this text, which therefore has to end in a
// newline.
const char CONF[] =
    "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
    " rdns = false\n dns_canonicalize_hostname = false\n";

// One KDC service for the suite, released after its last test.
class GssPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc"); }
    static void TearDownTestSuite() { s_kdc.reset(); }
    static std::unique_ptr<Lab::Service> s_kdc;
};
std::unique_ptr<Lab::Service> GssPeer::s_kdc;

// The sandbox is returned prepared but not yet run; the caller passes the body to run().
Sandbox gssSandbox(const std::string& conf)
{
    Sandbox sb;
    sb.locateModule().seed("/etc/krb5.conf", conf);
    return sb;
}

// Called inside the sandbox body before fillCache and establish: the first needs KRB5_CONFIG, the
// second also the registered keytab.
void environment()
{
    ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
    ::setenv("KRB5CCNAME", "FILE:/tmp/gss.cc", 1);
    krb5_gss_register_acceptor_identity((lab().dir() + "/mitkdc/slapd.keytab").c_str());
}

TEST_F(GssPeer, KerberosAndSpnegoThroughTheLocator)
{
    const std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
    gssSandbox(CONF).run([&] {
        vexo::test::TableDcLookup table;
        table.add("mitlab.test", 2, lab().mitKdcIp(), 88);
        environment();
        fillCache(password);
        // GSS_C_NO_OID selects the library's default mechanism, here Kerberos. It must end in
        // GSS_S_COMPLETE, while SPNEGO below is only required not to fail, as it may still wait
        // for the acceptor's answer.
        Outcome krb = establish(GSS_C_NO_OID, true, nullptr);
        EXPECT_EQ(krb.major, GSS_S_COMPLETE) << krb.minor;
        EXPECT_TRUE(krb.accepted);
        fillCache(password);  // a cache without the service ticket again
        Outcome spnegoOutcome = establish(&spnego, true, nullptr);
        EXPECT_FALSE(GSS_ERROR(spnegoOutcome.major)) << spnegoOutcome.minor;
        EXPECT_TRUE(spnegoOutcome.accepted);
        // Without the entry point the mechanism knows no KDC.
        fillCache(password);
        // The cache was refilled just before; with the service ticket of an earlier round in it,
        // this call could succeed without asking a KDC.
        Outcome none = establish(GSS_C_NO_OID, false, nullptr);
        EXPECT_EQ(none.major, GSS_S_FAILURE);
        EXPECT_FALSE(none.accepted);
    });
}

TEST_F(GssPeer, OtherMechanismsAndUnknownOids)
{
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    OM_uint32 minor = 0;
    // An OID the library does not offer is an error, unlike the known mechanism further down,
    // which reports success. In both cases the context must stay unset.
    gss_OID_desc unknown = {3, const_cast<char*>("\x2a\x03\x04")};
    EXPECT_EQ(gss_init_server_locator(&minor, &context, &unknown, krb5_dc_locator_callback), GSS_S_BAD_MECH);
    EXPECT_EQ(context, GSS_C_NO_CONTEXT);
    // IAKERB is offered by the library but has no place for the values.
    gss_OID_desc iakerb = {6, const_cast<char*>("\x2b\x06\x01\x05\x02\x05")};
    EXPECT_EQ(gss_init_gic_callback(&minor, &context, &iakerb, passwordGic, nullptr, nullptr, nullptr),
              GSS_S_COMPLETE);
    EXPECT_EQ(context, GSS_C_NO_CONTEXT);
}

// The proxy refuses the first TGS requests with "TGT has been revoked"; the
// krb5.conf names it, so only the GIC callback is attached.
TEST_F(GssPeer, RevokedTgtRecoveredOnceWithTheGicCallbackAlone)
{
    const std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
    // Gives 17000 to 17999, so that concurrent test processes seldom collide: process 4321 takes
    // 17321.
    const int port = 17000 + static_cast<int>(::getpid() % 1000);
    vexo::test::ScratchDir dir("kdcproxy");
    vexo::test::ServerProcess proxy;
    // Two refusals make up one revocation as the request sees it: both go to the first attempt,
    // the callback fetches a new TGT, and the repeated attempt passes.
    proxy.start({"/usr/bin/python3", vexo::test::sourceDir() + "/tests/lab/kdcproxy.py", "--address", "127.0.0.1",
                 "--port", std::to_string(port), "--upstream", lab().mitKdcIp() + ":88", "--type", "tgs", "--count",
                 "2", "--error", "20", "--log", dir.path() + "/requests.log"},
                dir.path() + "/proxy.log");
    // Wait for the proxy to report ready, or the first request could reach a port nobody listens
    // on yet.
    ASSERT_TRUE(proxy.waitForLog("ready", std::chrono::seconds(10))) << proxy.logTail();
    const std::string conf = std::string(CONF) + "[realms]\n MITLAB.TEST = {\n  kdc = 127.0.0.1:" +
                             std::to_string(port) + "\n }\n";
    gssSandbox(conf).run([&] {
        vexo::test::TableDcLookup table;
        // This entry points straight at the KDC and serves fillCache, which attaches the locator.
        // establish() is called without it below and so goes to the proxy named in krb5.conf.
        table.add("mitlab.test", 2, lab().mitKdcIp(), 88);
        environment();
        fillCache(password);
        // Reset before the establishment, so the final count of 1 belongs to it alone.
        gicCalls = 0;
        Outcome out = establish(GSS_C_NO_OID, false, &password);
        EXPECT_EQ(out.major, GSS_S_COMPLETE) << out.minor;
        EXPECT_TRUE(out.accepted);
        EXPECT_EQ(gicCalls, 1);
    });
}

}  // namespace
