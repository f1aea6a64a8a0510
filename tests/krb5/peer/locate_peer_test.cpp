// A TGT from the lab's domain controller, found through the network state
// by our locator and locate module, from a krb5.conf that names no KDC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krb5/find_kdc.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/lab.h"

namespace {

using vexo::test::Lab;
using vexo::test::labFacts;
using vexo::test::labSandbox;
using vexo::test::RecordCapture;

const char CONF[] =
    "[libdefaults]\n"
    " dns_lookup_kdc = false\n"
    " dns_lookup_realm = false\n";

krb5_error_code asRequest(const std::string& principal, bool withLocator, const std::string& password)
{
    ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
    krb5_context context = nullptr;
    EXPECT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
    if (withLocator) {
        EXPECT_EQ(krb5_set_dc_locator_callback(context, krb5_dc_locator_callback), 0);
    }
    krb5_principal client = nullptr;
    EXPECT_EQ(krb5_parse_name(context, principal.c_str(), &client), 0);
    krb5_creds creds;
    std::memset(&creds, 0, sizeof(creds));
    krb5_error_code code = krb5_get_init_creds_password(context, &creds, client, password.c_str(), nullptr, nullptr,
                                                        0, nullptr, nullptr);
    if (code == 0) {
        krb5_free_cred_contents(context, &creds);
    }
    krb5_free_principal(context, client);
    krb5_free_context(context);
    return code;
}


TEST(LocatePeer, TgtThroughTheNetworkState)
{
    const auto lab = labFacts();
    const Lab facts = Lab::fromEnvironment();
    const std::string password = Lab::readSecret(facts.adminPasswordFile()).str();
    const std::string admin = "administrator@" + facts.realm();
    labSandbox(lab, "").locateModule().seed("/etc/krb5.conf", CONF).seed("/var/tolvenor/kset.domain", lab.domain).run([&] {
        vexo::test::freshNetworkState();
        EXPECT_EQ(asRequest(admin, true, password), 0);
        EXPECT_EQ(asRequest(admin, false, password), KRB5_REALM_UNKNOWN);
        EXPECT_EQ(asRequest("someone@NOSUCH.TEST", true, "x"), KRB5_REALM_CANT_RESOLVE);
    });
}

TEST(LocatePeer, WithoutTheModuleTheFileDecides)
{
    const auto lab = labFacts();
    const Lab facts = Lab::fromEnvironment();
    const std::string password = Lab::readSecret(facts.adminPasswordFile()).str();
    const std::string admin = "administrator@" + facts.realm();
    labSandbox(lab, "").seed("/etc/krb5.conf", CONF).run([&] {
        vexo::test::freshNetworkState();
        EXPECT_EQ(asRequest(admin, true, password), KRB5_REALM_UNKNOWN);
    });
}

TEST(LocatePeer, TraceLinesShowTheExchange)
{
    const auto lab = labFacts();
    const Lab facts = Lab::fromEnvironment();
    const std::string password = Lab::readSecret(facts.adminPasswordFile()).str();
    labSandbox(lab, "").locateModule().seed("/etc/krb5.conf", CONF).run([&] {
        vexo::test::freshNetworkState();
        ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
        for (const char* enabled : {"true", "false"}) {
            vexo::Props().put("krb5.logging.enabled", enabled);
            RecordCapture capture("krb5.trace");
            vexo::KerberosContext context;
            ASSERT_EQ(krb5_set_dc_locator_callback(context.get(), krb5_dc_locator_callback), 0);
            krb5_principal client = nullptr;
            ASSERT_EQ(krb5_parse_name(context.get(), ("administrator@" + facts.realm()).c_str(), &client), 0);
            krb5_creds creds;
            std::memset(&creds, 0, sizeof(creds));
            EXPECT_EQ(krb5_get_init_creds_password(context.get(), &creds, client, password.c_str(), nullptr, nullptr,
                                                   0, nullptr, nullptr),
                      0);
            krb5_free_cred_contents(context.get(), &creds);
            krb5_free_principal(context.get(), client);
            if (std::string(enabled) == "true") {
                EXPECT_GT(RecordCapture::count("Sending request"), 0u);
            } else {
                EXPECT_EQ(RecordCapture::count("Sending request"), 0u);
            }
        }
    });
}

}  // namespace
