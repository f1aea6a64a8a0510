// The password callback's codes when it cannot ask a KDC. The request's
// encryption types come from the realm's domain, which the network state
// looks up; the sandbox's own network keeps those lookups on this host and
// its settings out of the host's data directory.
#include "krb5/aduser.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "krb5/krb5ext/krb5ext.h"
#include "runtime/shredder.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::Shredder;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;

TEST(GicWithPasswordCallback, Codes)
{
    Sandbox().privateNetwork().run([] {
        vexo::test::Krb5Conf conf("[libdefaults]\n default_realm = CLOSED.TEST\n dns_lookup_kdc = false\n"
                                  " dns_lookup_realm = false\n"
                                  "[realms]\n CLOSED.TEST = {\n  kdc = tcp/127.0.0.1:1\n }\n");
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        krb5_principal client = nullptr;
        ASSERT_EQ(krb5_parse_name(context, "labuser@CLOSED.TEST", &client), 0);
        krb5_creds creds{};
        EXPECT_EQ(gic_with_password_callback(context, &creds, client, nullptr, nullptr, nullptr, nullptr), EINVAL);
        Shredder password("s3cret-pw");
        RecordCapture capture("diag.base.aduser");
        EXPECT_EQ(gic_with_password_callback(context, &creds, client, &password, nullptr, nullptr, nullptr),
                  KRB5_KDC_UNREACH);
        EXPECT_EQ(creds.client, nullptr);
        EXPECT_EQ(RecordCapture::count("getCredentials for labuser@CLOSED.TEST salt:"), 1u);
        // The request named the first configured type (the salt lookup
        // before it found no KDC either).
        EXPECT_EQ(RecordCapture::count("Error: get creds: Cannot contact any KDC for requested realm for user "
                                       "labuser@CLOSED.TEST (enctype: AES-256 CTS mode with 96-bit SHA-1 HMAC)"),
                  1u);
        EXPECT_EQ(RecordCapture::count("s3cret-pw"), 0u);
        krb5_free_principal(context, client);
    });
}

}  // namespace
