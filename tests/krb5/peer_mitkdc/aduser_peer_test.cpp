// Password credentials against the lab's MIT KDC: the asked lifetime, the
// forwardable setting, no addresses, the KDC's code for a wrong password,
// and the password callback answering a context's request for a fresh TGT
// from the password it holds (in a copy of the context, the original
// released).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "tests/krb5/peer_mitkdc/kdc_proxy.h"
#include "tests/krb5/peer_mitkdc/mitkdc_peer_support.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::Props;
using vexo::Shredder;
using vexo::test::Creds;
using vexo::test::KdcProxy;
using vexo::test::Lab;
using vexo::test::NAME;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

class AduserPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc"); }
    static void TearDownTestSuite() { s_kdc.reset(); }
    static const Lab& lab()
    {
        static const Lab l = Lab::fromEnvironment();
        return l;
    }

    // krb5.conf for MITLAB.TEST with the given KDC ("host" or "host:port").
    struct Realm {
        vexo::test::ScratchDir dir{"aduser"};
        explicit Realm(const std::string& kdc)
        {
            const std::string conf = dir.path() + "/krb5.conf";
            std::ofstream(conf) << "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                                   " dns_lookup_realm = false\n rdns = false\n dns_canonicalize_hostname = false\n"
                                   "[realms]\n MITLAB.TEST = {\n  kdc = "
                                << kdc << "\n }\n";
            ::setenv("KRB5_CONFIG", conf.c_str(), 1);
        }
    };

    static std::unique_ptr<Lab::Service> s_kdc;
};
std::unique_ptr<Lab::Service> AduserPeer::s_kdc;

struct Principal {
    krb5_context context;
    krb5_principal principal = nullptr;
    ~Principal()
    {
        if (principal != nullptr)
            krb5_free_principal(context, principal);
    }
};

TEST_F(AduserPeer, PasswordGivesTheAskedLifetimeForwardablePerSetting)
{
    struct Row {
        const char* setting;  // nullptr: unset
        bool forwardable;
        krb5_deltat lifetime;
    };
    const Row rows[] = {{nullptr, true, 3600}, {"false", false, 7200}, {"true", true, 1800}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting != nullptr ? row.setting : "(unset)");
        runInChild([&] {
            Realm realm(lab().mitKdcIp());
            if (row.setting != nullptr)
                Props().put("krb5.forwardable.user.tickets", row.setting);
            const Shredder password = Lab::readSecret(lab().mitUserPasswordFile());
            vexo::KerberosContext kerberos;
            krb5_context context = kerberos.get();
            Principal client{context};
            ASSERT_EQ(krb5_parse_name(context, NAME, &client.principal), 0);
            Creds tgt{context};
            std::string salt;
            int32_t expiry = 0;
            ASSERT_EQ(vexo::getCredentials(context, client.principal, password.str(), &tgt.creds, salt, nullptr,
                                           &expiry, "MITLAB.TEST", row.lifetime, nullptr),
                      0);
            EXPECT_TRUE(vexo::isTGT(tgt.creds));
            EXPECT_TRUE(krb5_principal_compare(context, tgt.creds.client, client.principal));
            EXPECT_NEAR(static_cast<double>(tgt.creds.times.endtime - tgt.creds.times.authtime), row.lifetime, 2);
            EXPECT_EQ((tgt.creds.ticket_flags & TKT_FLG_FORWARDABLE) != 0, row.forwardable);
            EXPECT_EQ(tgt.creds.ticket_flags & TKT_FLG_PROXIABLE, 0);
            EXPECT_TRUE(tgt.creds.addresses == nullptr || tgt.creds.addresses[0] == nullptr);
            EXPECT_EQ(expiry, -1);
            // Asked of the KDC before the request.
            EXPECT_EQ(salt, "MITLAB.TESTlabuser");
        });
    }
}

TEST_F(AduserPeer, WrongPasswordGivesTheKdcCodeDirectAndThroughTheCallback)
{
    runInChild([&] {
        Realm realm(lab().mitKdcIp());
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        Principal client{context};
        ASSERT_EQ(krb5_parse_name(context, NAME, &client.principal), 0);
        Creds direct{context};
        std::string salt;
        RecordCapture capture("diag.base.aduser");
        EXPECT_EQ(vexo::getCredentials(context, client.principal, "not-the-password", &direct.creds, salt, nullptr,
                                       nullptr, "MITLAB.TEST", 3600, nullptr),
                  KRB5KDC_ERR_PREAUTH_FAILED);
        EXPECT_EQ(direct.creds.client, nullptr);
        EXPECT_EQ(RecordCapture::count("Error: get creds: Preauthentication failed for user labuser@MITLAB.TEST"), 1u);
        EXPECT_EQ(RecordCapture::count("not-the-password"), 0u);

        Shredder wrong("not-the-password");
        Creds byCallback{context};
        EXPECT_EQ(gic_with_password_callback(context, &byCallback.creds, client.principal, &wrong, nullptr, nullptr,
                                             nullptr),
                  KRB5KDC_ERR_PREAUTH_FAILED);
        EXPECT_EQ(byCallback.creds.client, nullptr);
    });
}

// The realm's record of labuser changed with kadmin.local on the KDC's
// database; the change is taken back when the guard goes.
class PrincipalChange {
public:
    PrincipalChange(const Lab& lab, const std::string& change, std::string undo) : m_lab(lab), m_undo(std::move(undo))
    {
        EXPECT_EQ(run(change), 0) << change;
    }
    ~PrincipalChange() { EXPECT_EQ(run(m_undo), 0) << m_undo; }
    PrincipalChange(const PrincipalChange&) = delete;
    PrincipalChange& operator=(const PrincipalChange&) = delete;

private:
    int run(const std::string& query) const
    {
        const std::string m = m_lab.dir() + "/mitkdc";
        const std::string command = "KRB5_KDC_PROFILE=" + m + "/kdc.conf KRB5_CONFIG=" + m +
                                    "/krb5.conf timeout 60 kadmin.local -r " + m_lab.mitRealm() + " -q '" + query +
                                    "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    const Lab& m_lab;
    std::string m_undo;
};

// A password that expires three days ahead: the seconds left come back and
// the whole hours are logged; the caller's own value is replaced.
TEST_F(AduserPeer, PasswordExpiryAheadIsReported)
{
    PrincipalChange expiry(lab(), "modprinc -pwexpire \"3 days\" labuser", "modprinc -pwexpire never labuser");
    runInChild([&] {
        Realm realm(lab().mitKdcIp());
        const Shredder password = Lab::readSecret(lab().mitUserPasswordFile());
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        Principal client{context};
        ASSERT_EQ(krb5_parse_name(context, NAME, &client.principal), 0);
        Creds tgt{context};
        std::string salt;
        int32_t expiry = 12345;
        RecordCapture capture("diag.base.aduser", vexo::Logger::DIAG);
        ASSERT_EQ(vexo::getCredentials(context, client.principal, password.str(), &tgt.creds, salt, nullptr, &expiry,
                                       "MITLAB.TEST", 3600, nullptr),
                  0);
        EXPECT_GT(expiry, 3 * 86400 - 120);
        EXPECT_LE(expiry, 3 * 86400);
        const size_t lines = RecordCapture::count("password will expire in 71 hours for user " + std::string(NAME)) +
                             RecordCapture::count("password will expire in 72 hours for user " + std::string(NAME));
        EXPECT_EQ(lines, 1u);
    });
    // Without an expiry: -1 and no line.
    runInChild([&] {
        Realm realm(lab().mitKdcIp());
        const Shredder password = Lab::readSecret(lab().mitUserPasswordFile());
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        Principal client{context};
        ASSERT_EQ(krb5_parse_name(context, NAME, &client.principal), 0);
        PrincipalChange never(lab(), "modprinc -pwexpire never labuser", "modprinc -pwexpire never labuser");
        Creds tgt{context};
        std::string salt;
        int32_t expiry = 12345;
        RecordCapture capture("diag.base.aduser", vexo::Logger::DIAG);
        ASSERT_EQ(vexo::getCredentials(context, client.principal, password.str(), &tgt.creds, salt, nullptr, &expiry,
                                       "MITLAB.TEST", 3600, nullptr),
                  0);
        EXPECT_EQ(expiry, -1);
        EXPECT_EQ(RecordCapture::count("password will expire in"), 0u);
    });
}

// A proxy refuses the first service-ticket requests with "TGT has been
// revoked"; only a fresh TGT from the callback's password lets the request
// through. The callback sits on a copy of the context whose original has
// been released, so it answers with the copied password.
TEST_F(AduserPeer, CallbackDeliversThePasswordFromACopiedContext)
{
    const int tgtRevoked = KRB5KDC_ERR_TGT_REVOKED - ERROR_TABLE_BASE_krb5;
    // Stock 1.20 asks twice per request after an error (with referrals,
    // then without), so one revocation the request sees takes two refusals.
    KdcProxy proxy(lab().mitKdcIp(), 2, tgtRevoked);
    runInChild([&] {
        Realm realm("127.0.0.1:" + std::to_string(proxy.port));
        Shredder password = Lab::readSecret(lab().mitUserPasswordFile());
        krb5_context original = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, 0, &original), 0);
        auto data = std::make_unique<Shredder>(password.str());
        ASSERT_EQ(krb5_set_gic_callback(original, gic_with_password_callback, data.get(),
                                        gic_shredder_callback_data_copy_function,
                                        gic_shredder_callback_data_free_function),
                  0);
        data.release();  // the context owns it now
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_copy_context(original, &context), 0);
        krb5_free_context(original);
        {
            Principal client{context};
            ASSERT_EQ(krb5_parse_name(context, NAME, &client.principal), 0);
            Creds tgt{context};
            ASSERT_EQ(gic_with_password_callback(context, &tgt.creds, client.principal, &password, nullptr, nullptr,
                                                 nullptr),
                      0);
            EXPECT_TRUE(vexo::isTGT(tgt.creds));
            vexo::KerberosCCache cache(context);
            ASSERT_EQ(krb5_cc_new_unique(context, "MEMORY", nullptr, &cache.cache), 0);
            cache.destroy = true;
            ASSERT_EQ(krb5_cc_initialize(context, cache.cache, client.principal), 0);
            ASSERT_EQ(krb5_cc_store_cred(context, cache.cache, &tgt.creds), 0);

            Principal service{context};
            ASSERT_EQ(krb5_parse_name(context, "ldap/slapd.ldaplab.test@MITLAB.TEST", &service.principal), 0);
            krb5_creds in{};
            in.client = client.principal;
            in.server = service.principal;
            krb5_creds* out = nullptr;
            EXPECT_EQ(vx_krb5_get_credentials(context, 0, cache.cache, &in, &out), 0);
            if (out != nullptr)
                krb5_free_creds(context, out);
        }
        krb5_free_context(context);
    });
    const std::string requests = proxy.requests();
    EXPECT_NE(requests.find("tgs refused"), std::string::npos) << requests;
    EXPECT_NE(requests.find("tgs forwarded"), std::string::npos) << requests;
}

}  // namespace
