// Machine credentials without a KDC: the principal from the settings, a
// missing keytab, and how the encryption-type fall-back ends when no KDC
// answers (a closed loopback port) or the realm names none.
#include "krb5/adhelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace {

using vexo::KerberosContext;
using vexo::Props;
using vexo::test::CacheConf;
using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

const char CLOSED_REALM_CONF[] =
    "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
    "[realms]\n CLOSED.TEST = {\n  kdc = tcp/127.0.0.1:1\n }\n";

bool anyRecordHas(const std::vector<std::string>& records, const std::string& text)
{
    for (const auto& r : records)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

// Settings in the scratch directory; the keytab name points into it too.
void useScratch(const ScratchDir& dir)
{
    vexo::chgDataDir(dir.path() + "/");
    Props().put("agentrix.krb5.keytab", dir.path() + "/machine.keytab");
}

// A keytab with random keys of the three default types for principal.
void writeKeytab(krb5_context context, const std::string& path, krb5_principal principal)
{
    krb5_keytab keytab = nullptr;
    ASSERT_EQ(krb5_kt_resolve(context, ("WRFILE:" + path).c_str(), &keytab), 0);
    for (krb5_enctype type : {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96, ENCTYPE_ARCFOUR_HMAC}) {
        krb5_keytab_entry entry{};
        entry.principal = principal;
        entry.vno = 2;
        ASSERT_EQ(krb5_c_make_random_key(context, type, &entry.key), 0);
        EXPECT_EQ(krb5_kt_add_entry(context, keytab, &entry), 0);
        krb5_free_keyblock_contents(context, &entry.key);
    }
    krb5_kt_close(context, keytab);
}

TEST(MachinePrincipal, FromHostAndDomainSettings)
{
    ScratchDir dir("adhelpers");
    runInChild([&] {
        useScratch(dir);
        vexo::saveSetting("prew2k.host", "Client");
        vexo::saveSetting("domain", "vexolab.test");
        EXPECT_EQ(vexo::getMachinePrincipalName(), "client$@VEXOLAB.TEST");
        KerberosContext context;
        krb5_principal principal = nullptr;
        vexo::getMachinePrincipal(context.get(), &principal);
        char* text = nullptr;
        ASSERT_EQ(krb5_unparse_name(context.get(), principal, &text), 0);
        EXPECT_STREQ(text, "client$@VEXOLAB.TEST");
        krb5_free_unparsed_name(context.get(), text);
        krb5_free_principal(context.get(), principal);

        vexo::saveSetting("domain", "vexolab.test@other");
        principal = nullptr;
        try {
            vexo::getMachinePrincipal(context.get(), &principal);
            ADD_FAILURE() << "parsed " << vexo::getMachinePrincipalName();
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5_PARSE_MALFORMED);
            EXPECT_EQ(std::string(e.what()).rfind("Failed sname to princ: ", 0), 0u) << e.what();
        }
    });
}

TEST(MachineCreds, MissingKeytabRaisesAndTheCallbackReturnsItsCode)
{
    ScratchDir dir("adhelpers");
    runInChild([&] {
        CacheConf conf(CLOSED_REALM_CONF);
        useScratch(dir);
        KerberosContext context;
        krb5_principal client = nullptr;
        ASSERT_EQ(krb5_parse_name(context.get(), "test$@CLOSED.TEST", &client), 0);
        krb5_creds creds{};
        try {
            (void)vexo::getMachineCreds(context.get(), client, &creds, 3600, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const vexo::IOException& e) {
            EXPECT_EQ(e.rc(), ENOENT);
            EXPECT_NE(std::string(e.what()).find("Cannot open ktab WRFILE:" + dir.path() + "/machine.keytab"),
                      std::string::npos)
                << e.what();
        }
        RecordCapture capture("base.kerberos.adhelpers");
        EXPECT_EQ(gic_with_keytab_callback(context.get(), &creds, client, nullptr, nullptr, nullptr, nullptr), ENOENT);
        EXPECT_TRUE(anyRecordHas(RecordCapture::take(),
                                 "Failed to get init credential for machine in gic callback, rc=2, getting TOD: "));
        EXPECT_EQ(creds.client, nullptr);
        krb5_free_principal(context.get(), client);
    });
}

// What the exhausted or cut-short fall-back raises, by the remembered type.
TEST(MachineCreds, FallBackEndings)
{
    struct Case {
        const char* preferred;  // nullptr: setting absent
        const char* realm;
        int code;               // KerberosException code
        const char* prefix;
        bool warnsUnknown;
    };
    const std::vector<Case> cases = {
        // An unreachable KDC on the preferred attempt raises at once.
        {"aes128-cts-hmac-sha1-96", "CLOSED.TEST", KRB5_KDC_UNREACH, "get machine credentials: ", false},
        // On the list it is only remembered; the last failure decides.
        {nullptr, "CLOSED.TEST", KRB5_KDC_UNREACH, "KDC refused skey: ", false},
        {"", "CLOSED.TEST", KRB5_KDC_UNREACH, "KDC refused skey: ", false},
        // A description (not a name the library reads back) is unknown.
        {"AES-256 CTS mode with 96-bit SHA-1 HMAC", "CLOSED.TEST", KRB5_KDC_UNREACH, "KDC refused skey: ", true},
        // No KDC configured for the realm: that code, every type tried.
        {nullptr, "NOWHERE.TEST", KRB5_REALM_UNKNOWN, "KDC refused skey: ", false},
        {"arcfour-hmac", "NOWHERE.TEST", KRB5_REALM_UNKNOWN, "KDC refused skey: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preferred ? c.preferred : "(unset)") + " " + c.realm);
        ScratchDir dir("adhelpers");
        runInChild([&] {
            CacheConf conf(CLOSED_REALM_CONF);
            useScratch(dir);
            if (c.preferred != nullptr)
                vexo::saveSetting("preferred.enctype", c.preferred);
            KerberosContext context;
            krb5_principal client = nullptr;
            ASSERT_EQ(krb5_parse_name(context.get(), (std::string("test$@") + c.realm).c_str(), &client), 0);
            writeKeytab(context.get(), dir.path() + "/machine.keytab", client);
            RecordCapture capture("base.kerberos.adhelpers");
            krb5_creds creds{};
            int code = 0;
            std::string message;
            try {
                (void)vexo::getMachineCreds(context.get(), client, &creds, 3600, nullptr);
            } catch (const KerberosException& e) {
                code = e.rc();
                message = e.what();
            }
            EXPECT_EQ(code, c.code) << message;
            EXPECT_NE(message.find(c.prefix), std::string::npos) << message;
            const auto records = RecordCapture::take();
            EXPECT_EQ(anyRecordHas(records, "KSET parameter: preferred.enctype has unknown value"), c.warnsUnknown);
            EXPECT_EQ(anyRecordHas(records, "No preferred enctype is set"), c.preferred == nullptr);
            EXPECT_FALSE(anyRecordHas(records, "Domain controller accepted credentials"));
            krb5_free_principal(context.get(), client);
        });
    }
}

}  // namespace
