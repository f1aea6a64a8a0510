// Stock libkrb5 finding KDCs through our locate module, bound over its
// plug-in directory in a private mount and network namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krb5/krb5ext/krb5ext.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::Sandbox;

std::vector<std::string> calls;
krb5_error_code emptyLocator(krb5_context, const krb5_data*, krb5_dc_locator_list*, int socktype, int,
                             const char* service, int port)
{
    calls.push_back(std::to_string(socktype) + " " + service + " " + std::to_string(port));
    return 0;
}

const char REC_REALM_CONF[] =
    "[libdefaults]\n"
    " default_realm = REC.TEST\n"
    " dns_lookup_kdc = false\n"
    " dns_lookup_realm = false\n"
    "[realms]\n"
    " REC.TEST = {\n  kdc = 127.0.0.1:9\n  kpasswd_server = 127.0.0.1:9\n }\n";

krb5_context layerContext(bool withLocator)
{
    ::setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
    krb5_context context = nullptr;
    EXPECT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
    if (withLocator) {
        EXPECT_EQ(krb5_set_dc_locator_callback(context, emptyLocator), 0);
    }
    return context;
}

krb5_error_code asRequest(krb5_context context)
{
    krb5_principal client = nullptr;
    EXPECT_EQ(krb5_parse_name(context, "user@REC.TEST", &client), 0);
    krb5_creds creds;
    std::memset(&creds, 0, sizeof(creds));
    krb5_error_code code =
        krb5_get_init_creds_password(context, &creds, client, "secret", nullptr, nullptr, 0, nullptr, nullptr);
    krb5_free_principal(context, client);
    return code;
}

TEST(LocateModuleSandbox, EmptyAnswerFailsWithoutFallBack)
{
    Sandbox().privateNetwork().locateModule().seed("/etc/krb5.conf", REC_REALM_CONF).run([] {
        krb5_context context = layerContext(true);
        // The file names a KDC, but an answer of 0 is final.
        EXPECT_EQ(asRequest(context), KRB5_REALM_UNKNOWN);
        // Datagram, then stream after 0; stock then asks for the primary KDC
        // once more the same way.
        EXPECT_EQ(calls,
                  (std::vector<std::string>{"2 _kerberos 88", "1 _kerberos 88", "2 _kerberos 88", "1 _kerberos 88"}));
        krb5_free_context(context);
    });
}

TEST(LocateModuleSandbox, WithoutLocatorTheModuleStaysOut)
{
    Sandbox().privateNetwork().locateModule().seed("/etc/krb5.conf", REC_REALM_CONF).run([] {
        krb5_context context = layerContext(false);
        // The stock lookup reads the file's KDC, which nobody answers.
        const krb5_error_code code = asRequest(context);
        EXPECT_NE(code, KRB5_REALM_UNKNOWN);
        EXPECT_NE(code, 0);
        EXPECT_TRUE(calls.empty());
        krb5_free_context(context);
    });
}

// DER of a Ticket for kadmin/changepw@REC.TEST with an opaque enc-part:
// enough for the library to build the AP-REQ before it looks for kpasswd.
std::string der(unsigned char tag, const std::string& body)
{
    std::string out(1, static_cast<char>(tag));
    out += static_cast<char>(body.size());
    return out + body;
}

std::string changepwTicket()
{
    const std::string realm = der(0x1b, "REC.TEST");
    const std::string name = der(0x30, der(0xa0, der(0x02, std::string("\x02", 1))) +
                                           der(0xa1, der(0x30, der(0x1b, "kadmin") + der(0x1b, "changepw"))));
    const std::string enc = der(0x30, der(0xa0, der(0x02, std::string("\x12", 1))) +
                                          der(0xa2, der(0x04, std::string(32, 'x'))));
    const std::string body = der(0xa0, der(0x02, std::string("\x05", 1))) + der(0xa1, realm) + der(0xa2, name) +
                             der(0xa3, enc);
    return der(0x61, der(0x30, body));
}

TEST(LocateModuleSandbox, PasswordChangeAsksForKpasswd)
{
    Sandbox().privateNetwork().locateModule().seed("/etc/krb5.conf", REC_REALM_CONF).run([] {
        krb5_context context = layerContext(true);
        krb5_creds creds;
        std::memset(&creds, 0, sizeof(creds));
        ASSERT_EQ(krb5_parse_name(context, "user@REC.TEST", &creds.client), 0);
        ASSERT_EQ(krb5_parse_name(context, "kadmin/changepw@REC.TEST", &creds.server), 0);
        ASSERT_EQ(krb5_c_make_random_key(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &creds.keyblock), 0);
        std::string ticket = changepwTicket();
        creds.ticket.data = ticket.data();
        creds.ticket.length = static_cast<unsigned int>(ticket.size());
        creds.times.endtime = 0x7fffffff;
        int resultCode = 0;
        krb5_data codeString{};
        krb5_data resultString{};
        const krb5_error_code code =
            krb5_change_password(context, &creds, "NewSecret1", &resultCode, &codeString, &resultString);
        EXPECT_NE(code, 0);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "2 _kpasswd 464");
        creds.ticket.data = nullptr;
        creds.ticket.length = 0;
        krb5_free_cred_contents(context, &creds);
        krb5_free_context(context);
    });
}

}  // namespace
