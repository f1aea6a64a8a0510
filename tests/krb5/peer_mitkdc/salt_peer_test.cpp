// Against the lab's MIT KDC, directly and behind tests/lab/kdcproxy.py:
// the salt the KDC names, the NTSTATUS of a policy refusal, the restart
// with another encryption type, and a keytab written for labuser that
// stock kinit accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "krb5/krb5keytab.h"
#include "runtime/properties.h"
#include "tests/krb5/peer_mitkdc/kdc_proxy.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::KerberosData;
using vexo::test::KdcProxy;
using vexo::test::Lab;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

const char POLICY_NTSTATUS[] = "300f300da103020103a20604046f0000c0";
const char POLICY_THREE_BYTES[] = "300e300ca103020103a20504036f0000";
// ETYPE-INFO2 {arcfour-hmac without salt, aes256 with "SALTX"}, then an
// empty PA-ENC-TIMESTAMP.
const char ETYPE_INFO2_SALTX[] =
    "302f3022a103020113a21b041930173005a003020117300ea003020112a1071b0553414c54583009a103020102a2020400";
// ETYPE-INFO2 {aes128 with labuser's own salt}.
const char ETYPE_INFO2_AES128[] =
    "302a3028a103020113a221041f301d301ba003020111a1141b124d49544c41422e544553546c616275736572";

class SaltPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc"); }
    static void TearDownTestSuite() { s_kdc.reset(); }
    static const Lab& lab()
    {
        static const Lab l = Lab::fromEnvironment();
        return l;
    }

    // KRB5_CONFIG naming the KDC at address:port for MITLAB.TEST.
    static void useKdc(const std::string& dir, const std::string& kdc)
    {
        const std::string path = dir + "/krb5.conf";
        std::ofstream(path) << "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                               " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                               "[realms]\n MITLAB.TEST = {\n  kdc = "
                            << kdc << "\n }\n";
        ::setenv("KRB5_CONFIG", path.c_str(), 1);
    }

    static std::unique_ptr<Lab::Service> s_kdc;
};
std::unique_ptr<Lab::Service> SaltPeer::s_kdc;

// A context of the layer whose trace lines are kept.
struct TracedContext {
    krb5_context context = nullptr;
    std::string trace;
    TracedContext()
    {
        EXPECT_EQ(vx_krb5_init_context_profile(nullptr, 0, &context), 0);
        EXPECT_EQ(vx_krb5_set_trace_callback(context, &TracedContext::keep, this), 0);
    }
    ~TracedContext() { krb5_free_context(context); }
    static void keep(krb5_context, const krb5_trace_info* info, void* data)
    {
        if (info != nullptr) {
            static_cast<TracedContext*>(data)->trace += info->message;
        }
    }
};

struct ParsedPrincipal {
    krb5_context context;
    krb5_principal p = nullptr;
    ParsedPrincipal(krb5_context ctx, const char* name) : context(ctx) { EXPECT_EQ(krb5_parse_name(ctx, name, &p), 0); }
    ~ParsedPrincipal() { krb5_free_principal(context, p); }
};

// Initial credentials for labuser with its password, types 18 then 17.
krb5_error_code labuserTgt(krb5_context context, const std::string& password)
{
    ParsedPrincipal client(context, "labuser@MITLAB.TEST");
    krb5_get_init_creds_opt* options = nullptr;
    EXPECT_EQ(krb5_get_init_creds_opt_alloc(context, &options), 0);
    krb5_enctype types[] = {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96};
    krb5_get_init_creds_opt_set_etype_list(options, types, 2);
    krb5_creds creds;
    std::memset(&creds, 0, sizeof(creds));
    const krb5_error_code code = vx_krb5_get_init_creds_password(context, &creds, client.p, password.c_str(), nullptr,
                                                                 nullptr, 0, nullptr, options);
    krb5_free_cred_contents(context, &creds);
    // The caller's options are as they were.
    EXPECT_EQ(options->etype_list, types);
    EXPECT_EQ(options->etype_list_length, 2);
    EXPECT_EQ(options->flags & KRB5_GET_INIT_CREDS_OPT_SALT, 0);
    krb5_get_init_creds_opt_free(context, options);
    return code;
}

TEST_F(SaltPeer, PolicyRefusalKeepsTheNtStatus)
{
    const std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
    KdcProxy first(lab().mitKdcIp(), {"as", 1, 12, POLICY_NTSTATUS});
    KdcProxy second(lab().mitKdcIp(), {"as", 1, 12, POLICY_THREE_BYTES});
    runInChild([&] {
        vexo::test::ScratchDir dir("salt-peer");
        useKdc(dir.path(), "127.0.0.1:" + std::to_string(first.port));
        TracedContext ctx;
        EXPECT_EQ(labuserTgt(ctx.context, password), KRB5KDC_ERR_POLICY);
        EXPECT_EQ(krb5_get_last_ntstatus(ctx.context), 0xC000006Fu);
        EXPECT_NE(ctx.trace.find("Active Directory KDC rejected kerberos message."), std::string::npos) << ctx.trace;
        EXPECT_NE(ctx.trace.find("Active Directory KDC returned ntstatus -1073741713."), std::string::npos)
            << ctx.trace;
        // The next refusal carries three bytes: the value stays.
        useKdc(dir.path(), "127.0.0.1:" + std::to_string(second.port));
        TracedContext again;
        krb5_clear_last_ntstatus(again.context);
        EXPECT_EQ(labuserTgt(again.context, password), KRB5KDC_ERR_POLICY);
        EXPECT_EQ(krb5_get_last_ntstatus(again.context), 0u);
    });
}

TEST_F(SaltPeer, AnotherRequestedTypeRestartsOnce)
{
    const std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
    KdcProxy once(lab().mitKdcIp(), {"as", 1, 14, ETYPE_INFO2_AES128});
    KdcProxy twice(lab().mitKdcIp(), {"as", 2, 14, ETYPE_INFO2_AES128});
    runInChild([&] {
        vexo::test::ScratchDir dir("salt-peer");
        useKdc(dir.path(), "127.0.0.1:" + std::to_string(once.port));
        {
            TracedContext ctx;
            EXPECT_EQ(labuserTgt(ctx.context, password), 0);
            EXPECT_NE(ctx.trace.find("Restart init creds loop with new etype 17"), std::string::npos) << ctx.trace;
        }
        useKdc(dir.path(), "127.0.0.1:" + std::to_string(twice.port));
        {
            TracedContext ctx;
            EXPECT_EQ(labuserTgt(ctx.context, password), KRB5KDC_ERR_ETYPE_NOSUPP);
        }
    });
    // One refusal, then the restart reached the KDC.
    EXPECT_NE(once.requests().find(" as refused\n"), std::string::npos) << once.requests();
    EXPECT_NE(once.requests().find(" as forwarded\n"), std::string::npos) << once.requests();
}

TEST_F(SaltPeer, SaltFromTheKdcAnswer)
{
    KdcProxy saltx(lab().mitKdcIp(), {"as", 1, 25, ETYPE_INFO2_SALTX});
    KdcProxy nosupp(lab().mitKdcIp(), {"as", 1, 14, ETYPE_INFO2_AES128});
    runInChild([&] {
        vexo::test::ScratchDir dir("salt-peer");
        // The KDC itself: labuser's salt, and an unknown principal.
        useKdc(dir.path(), lab().mitKdcIp());
        {
            vexo::KerberosContext ctx;
            ParsedPrincipal user(ctx.get(), "labuser@MITLAB.TEST");
            KerberosData salt;
            EXPECT_EQ(vexo::GetSaltFromKDC(ctx.get(), user.p, salt), 0);
            EXPECT_EQ(std::string(salt.data.data, salt.data.length), "MITLAB.TESTlabuser");
            ParsedPrincipal unknown(ctx.get(), "nobody-here@MITLAB.TEST");
            KerberosData none;
            {
                RecordCapture capture("base.kerberos.keytab");
                EXPECT_EQ(vexo::GetSaltFromKDC(ctx.get(), unknown.p, none), KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN);
                EXPECT_EQ(RecordCapture::matching("getUserSalt failed: get creds: ").size(), 1u);
            }
            EXPECT_EQ(none.data.length, 0u);
            // Reported at DEBUG only.
            RecordCapture info("base.kerberos.keytab", vexo::Logger::INFO);
            EXPECT_EQ(vexo::GetSaltFromKDC(ctx.get(), unknown.p, none), KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN);
            EXPECT_TRUE(RecordCapture::matching("Salt").empty());
        }
        useKdc(dir.path(), "127.0.0.1:" + std::to_string(saltx.port));
        {
            vexo::KerberosContext ctx;
            ParsedPrincipal user(ctx.get(), "labuser@MITLAB.TEST");
            KerberosData salt;
            EXPECT_EQ(vexo::GetSaltFromKDC(ctx.get(), user.p, salt), 0);
            EXPECT_EQ(std::string(salt.data.data, salt.data.length), "SALTX");
        }
        useKdc(dir.path(), "127.0.0.1:" + std::to_string(nosupp.port));
        {
            vexo::KerberosContext ctx;
            ParsedPrincipal user(ctx.get(), "labuser@MITLAB.TEST");
            KerberosData salt;
            EXPECT_EQ(vexo::GetSaltFromKDC(ctx.get(), user.p, salt), KRB5KDC_ERR_ETYPE_NOSUPP);
            EXPECT_EQ(salt.data.length, 0u);
        }
    });
    // One request each: the salt is learnt without a second exchange.
    EXPECT_EQ(saltx.requests().find("forwarded"), std::string::npos) << saltx.requests();
    EXPECT_EQ(nosupp.requests().find("forwarded"), std::string::npos) << nosupp.requests();
}

TEST_F(SaltPeer, KeytabForLabuserWorksWithKinit)
{
    const vexo::Shredder secret = Lab::readSecret(lab().mitUserPasswordFile());
    runInChild([&] {
        vexo::test::ScratchDir dir("salt-peer");
        useKdc(dir.path(), lab().mitKdcIp());
        const std::string keytab = dir.path() + "/labuser.keytab";
        {
            vexo::KerberosContext ctx;
            ParsedPrincipal user(ctx.get(), "labuser@MITLAB.TEST");
            krb5_data password{};
            password.data = const_cast<char*>(secret.data());
            password.length = static_cast<unsigned int>(secret.size());
            vexo::writeKrb5Keytab(ctx.get(), &password, user.p, {}, "labuser", 2, {}, false, keytab, "labuser", 1);
        }
        // The lab KDC keeps AES keys only (its default key types).
        for (const char* type : {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"}) {
            SCOPED_TRACE(type);
            const std::string conf = dir.path() + "/kinit-" + type + ".conf";
            std::ofstream(conf) << "[libdefaults]\n default_realm = MITLAB.TEST\n allow_weak_crypto = true\n"
                                   " default_tkt_enctypes = "
                                << type << "\n permitted_enctypes = " << type
                                << "\n[realms]\n MITLAB.TEST = {\n  kdc = " << lab().mitKdcIp() << "\n }\n";
            const std::string cmd = "KRB5_CONFIG=" + conf + " KRB5CCNAME=MEMORY:k kinit -k -t " + keytab +
                                    " labuser@MITLAB.TEST >" + dir.path() + "/kinit.log 2>&1";
            const int status = std::system(cmd.c_str());
            std::ifstream log(dir.path() + "/kinit.log");
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        }
    });
}

}  // namespace
