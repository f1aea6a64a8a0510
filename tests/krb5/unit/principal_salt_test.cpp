// The salt-only request's option handling, the request types, and what
// GetSaltFromKDC gives back when no KDC answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/properties.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::KerberosContext;
using vexo::KerberosData;
using vexo::test::Krb5Conf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

TEST(PrincipalSalt, OptionsWithoutASaltBufferAreRefused)
{
    runInChild([] {
        Krb5Conf conf(vexo::test::CLOSED_KDC_CONF);
        KerberosContext ctx;
        krb5_principal p = nullptr;
        ASSERT_EQ(krb5_parse_name(ctx.get(), "h1$@VEXOLAB.TEST", &p), 0);
        krb5_get_init_creds_opt plain;
        krb5_get_init_creds_opt_init(&plain);
        krb5_get_init_creds_opt* extended = nullptr;
        ASSERT_EQ(vx_krb5_get_init_creds_opt_alloc(ctx.get(), &extended), 0);
        krb5_data salt{};
        struct Case {
            const char* what;
            krb5_get_init_creds_opt* options;
            bool setSalt;
        } cases[] = {
            {"no options", nullptr, false},
            {"plain options without salt", &plain, false},
            {"our options without salt", extended, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(krb5_get_principal_salt(ctx.get(), p, c.options), EINVAL);
        }
        // The salt set, then taken away again.
        krb5_get_init_creds_opt_set_salt(extended, &salt);
        krb5_data* taken = nullptr;
        EXPECT_EQ(krb5_get_init_creds_opt_take_salt(ctx.get(), extended, &taken), 0);
        EXPECT_EQ(taken, &salt);
        EXPECT_EQ(extended->flags & KRB5_GET_INIT_CREDS_OPT_SALT, 0);
        EXPECT_EQ(extended->salt, nullptr);
        EXPECT_EQ(krb5_get_principal_salt(ctx.get(), p, extended), EINVAL);
        EXPECT_EQ(krb5_get_init_creds_opt_take_salt(ctx.get(), extended, &taken), 0);
        EXPECT_EQ(taken, nullptr);
        EXPECT_EQ(krb5_get_init_creds_opt_take_salt(ctx.get(), nullptr, &taken), EINVAL);

        // The mark: only records of ours hold it.
        EXPECT_EQ(krb5_get_init_creds_opt_set_salt_only(ctx.get(), extended, 1), 0);
        EXPECT_EQ(krb5_get_init_creds_opt_set_salt_only(ctx.get(), &plain, 1), EINVAL);
        krb5_get_init_creds_opt* stock = nullptr;
        ASSERT_EQ(krb5_get_init_creds_opt_alloc(ctx.get(), &stock), 0);
        EXPECT_EQ(krb5_get_init_creds_opt_set_salt_only(ctx.get(), stock, 1), EINVAL);
        krb5_get_init_creds_opt_free(ctx.get(), stock);
        vx_krb5_get_init_creds_opt_free(ctx.get(), extended);
        krb5_free_principal(ctx.get(), p);
    });
}

TEST(PrincipalSalt, RequestTypesAreTheConfiguredAesAndDesTypes)
{
    struct Case {
        const char* types;  // null: unset
        std::vector<krb5_enctype> expected;
    } cases[] = {
        // This library knows no single-DES name: AES alone remains.
        {nullptr, {18, 17}},
        {"arcfour-hmac-md5", {}},
        {"aes128-cts aes256-cts aes128-cts camellia256-cts-cmac", {17, 18, 17}},
        {"aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts "
         "aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes256-cts aes128-cts "
         "aes128-cts",
         std::vector<krb5_enctype>(17, 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types != nullptr ? c.types : "(unset)");
        runInChild([&] {
            if (c.types != nullptr) {
                vexo::Props().put("agentrix.krb5.tkt.encryption.types", c.types);
            }
            EXPECT_EQ(vexo::saltRequestTypes(), c.expected);
        });
    }
}

TEST(PrincipalSalt, NoKdcGivesTheLibraryCodeAndNoSalt)
{
    runInChild([] {
        Krb5Conf conf(vexo::test::CLOSED_KDC_CONF);
        KerberosContext ctx;
        krb5_principal p = nullptr;
        ASSERT_EQ(krb5_parse_name(ctx.get(), "h1$@VEXOLAB.TEST", &p), 0);
        KerberosData salt;
        RecordCapture capture("base.kerberos.keytab");
        const krb5_error_code code = vexo::GetSaltFromKDC(ctx.get(), p, salt);
        EXPECT_EQ(code, KRB5_KDC_UNREACH);
        EXPECT_EQ(salt.data.length, 0u);
        EXPECT_EQ(salt.data.data, nullptr);
        EXPECT_EQ(RecordCapture::count("GetSaltFromKDC for h1$@VEXOLAB.TEST"), 1u);
        EXPECT_EQ(RecordCapture::matching("getUserSalt failed: get creds: ").size(), 1u);
        krb5_free_principal(ctx.get(), p);
    });
}

}  // namespace
