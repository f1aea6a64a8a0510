// Service principals for this host, with the mapping library at its fixed
// path and without it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "krb5/krb5ext/krb5ext.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::Sandbox;

const char EXAMPLE_REALM_CONF[] =
    "[libdefaults]\n default_realm = EXAMPLE.TEST\n rdns = false\n dns_canonicalize_hostname = false\n"
    " dns_lookup_realm = false\n"
    "[domain_realm]\n .example.test = EXAMPLE.TEST\n probe1 = EXAMPLE.TEST\n other.host = OTHER.TEST\n";

std::string library()
{
    std::ifstream in(VEXO_NAMEHOOK_PATH, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string principal(const char* host, const char* service, krb5_int32 type = KRB5_NT_SRV_HST)
{
    ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
    krb5_context context = nullptr;
    EXPECT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
    krb5_principal p = nullptr;
    const krb5_error_code code = vx_krb5_sname_to_principal(context, host, service, type, &p);
    std::string out;
    if (code != 0) {
        out = "error " + std::to_string(code);
    } else {
        char* text = nullptr;
        EXPECT_EQ(krb5_unparse_name(context, p, &text), 0);
        out = text;
        krb5_free_unparsed_name(context, text);
        krb5_free_principal(context, p);
    }
    krb5_free_context(context);
    return out;
}

TEST(SnameSandbox, WithTheMappingLibrary)
{
    const std::string hook = library();
    ASSERT_FALSE(hook.empty());
    Sandbox()
        .hostname("probe1")
        .overlay("/usr")
        .seed("/usr/share/tolvenor/lib/libnamehook.so", hook, 0644)
        .seed("/etc/krb5.conf", EXAMPLE_REALM_CONF)
        .seed("/var/tolvenor/kset.host", "Member1.Example.Test\n")
        .seed("/var/tolvenor/kset.domain", "example.test\n")
        .run([] {
            // This host: the joined name, mapped by the library.
            EXPECT_EQ(principal(nullptr, "host"), "host/member1.example.test@EXAMPLE.TEST");
            EXPECT_EQ(principal("localhost", "cifs"), "cifs/member1.example.test@EXAMPLE.TEST");
            // Another host goes to the mapping function with its own name.
            EXPECT_EQ(principal("dc1.example.test", "ldap"), "ldap/dc1.example.test@EXAMPLE.TEST");
            // "service not available": the stock conversion of the caller's host.
            EXPECT_EQ(principal("other.host", "nosvc"), "nosvc/other.host@OTHER.TEST");
            // "cannot be canonicalized": the stock conversion of that name
            // (no realm maps it, so stock leaves the referral realm).
            EXPECT_EQ(principal("bad.invalid", "host"), "host/bad.invalid@");
            EXPECT_EQ(principal(nullptr, "host", KRB5_NT_PRINCIPAL),
                      "error " + std::to_string(KRB5_SNAME_UNSUPP_NAMETYPE));
        });
}

TEST(SnameSandbox, WithoutTheMappingLibrary)
{
    Sandbox().hostname("probe1").seed("/etc/krb5.conf", EXAMPLE_REALM_CONF).run([] {
        // No library: the stock conversion of the host's own name.
        EXPECT_EQ(principal(nullptr, "host"), "host/probe1@EXAMPLE.TEST");
        EXPECT_EQ(principal("other.host", "ldap"), "ldap/other.host@OTHER.TEST");
    });
}

}  // namespace
