// The renewal passes against the lab's MIT KDC with renewable tickets and
// the keytabs of the Kerberos fixture (scripts/lab fixture kerberos): a
// user's FILE and KCM caches renewed with their renew-till kept and the
// post-renewal program run once, a user's cache past its renew-till
// destroyed while a service account's is kept, a service account renewed
// without its keytab and reissued with it for a UNIX name only /etc/passwd
// knows, and a batch user's fresh TGT in /tmp/krb5cc_1001.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "agent/krb5renew.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/krb5cacheops.h"
#include "runtime/properties.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/objecthelper/support/cached_users.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/kcm_standin.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::Props;
using vexo::test::Lab;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::CachedUsers;

const char CHANNEL[] = "base.kerberos.krb5renew";
const char LABUSER[] = "labuser@MITLAB.TEST";

class RenewalFixturePeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_fixture = std::make_unique<Lab>(lab().kerberosFixture());
        s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc");
    }
    static void TearDownTestSuite()
    {
        s_kdc.reset();
        s_fixture.reset();
    }
    static const Lab& lab()
    {
        static const Lab l = Lab::fromEnvironment();
        return l;
    }
    static const Lab& fixture() { return *s_fixture; }

    static std::unique_ptr<Lab> s_fixture;
    static std::unique_ptr<Lab::Service> s_kdc;
};
std::unique_ptr<Lab> RenewalFixturePeer::s_fixture;
std::unique_ptr<Lab::Service> RenewalFixturePeer::s_kdc;

// krb5.conf lines for MITLAB.TEST after [libdefaults]' first line.
std::string mitConf(const Lab& lab)
{
    return " default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n rdns = false\n"
           " dns_canonicalize_hostname = false\n"
           "[realms]\n MITLAB.TEST = {\n  kdc = " +
           lab.mitKdcIp() + "\n }\n";
}

CachedUsers::Attributes directoryUser(const char* name, uid_t uid)
{
    return {{"sAMAccountName", "labuser"},
            {"_dn", "CN=labuser,CN=Users,DC=mitlab,DC=test"},
            {"_Uid", std::to_string(uid)},
            {"_Gid", std::to_string(uid)},
            {"_UnixName", name}};
}

struct Creds {
    krb5_context context;
    krb5_creds creds{};
    ~Creds() { krb5_free_cred_contents(context, &creds); }
};

struct Options {
    krb5_context context;
    krb5_get_init_creds_opt* opt = nullptr;
    explicit Options(krb5_context ctx) : context(ctx) { krb5_get_init_creds_opt_alloc(ctx, &opt); }
    ~Options() { krb5_get_init_creds_opt_free(context, opt); }
};

// A TGT of `lifetime` seconds renewable for `renewable` seconds, from
// labuser's password or (keytab given) from a keytab, stored into ccName
// owned by uid.
void writeTgt(krb5_context context, const std::string& ccName, const std::string& client, const std::string& secret,
              const std::string& keytab, krb5_deltat lifetime, krb5_deltat renewable, uid_t uid)
{
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_parse_name(context, client.c_str(), &principal), 0);
    Options options(context);
    krb5_get_init_creds_opt_set_tkt_life(options.opt, lifetime);
    krb5_get_init_creds_opt_set_renew_life(options.opt, renewable);
    Creds tgt{context};
    krb5_error_code code;
    if (keytab.empty()) {
        code = krb5_get_init_creds_password(context, &tgt.creds, principal, secret.c_str(), nullptr, nullptr, 0,
                                            nullptr, options.opt);
    } else {
        krb5_keytab kt = nullptr;
        ASSERT_EQ(krb5_kt_resolve(context, ("FILE:" + keytab).c_str(), &kt), 0);
        code = krb5_get_init_creds_keytab(context, &tgt.creds, principal, kt, 0, nullptr, options.opt);
        krb5_kt_close(context, kt);
    }
    ASSERT_EQ(code, 0) << krb5_get_error_message(context, code);
    vexo::KerberosCCache cache(context);
    ASSERT_EQ(krb5_cc_resolve(context, ccName.c_str(), &cache.cache), 0);
    cache.close = true;
    vexo::storeCredsInCCache(context, principal, cache, &tgt.creds, uid, uid, "labuser");
    krb5_free_principal(context, principal);
}

// The TGT's times in the cache (endtime 0 when there is none).
krb5_ticket_times tgtTimes(krb5_context context, const std::string& ccName)
{
    krb5_creds tgt{};
    krb5_ticket_times times{};
    if (vexo::hasValidTgt(ccName, &tgt))
        times = tgt.times;
    krb5_free_cred_contents(context, &tgt);
    return times;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

const char PASSWD[] = "root:x:0:0:root:/root:/bin/sh\nsvcrun:x:1500:1501::/nonexistent:/bin/sh\n";

TEST_F(RenewalFixturePeer, RenewedCachesKeepRenewTillAndThosePastItAreDestroyedOrKept)
{
    const std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
    const std::string conf = mitConf(lab());
    const std::string svcKeytab = fixture().renewsvcKeytab();
    const std::string svcPrincipal = fixture().renewsvcPrincipal();
    Sandbox sb;
    sb.seed("/etc/passwd", PASSWD)
        .seedDir("/tmp/ccdir", 01777)
        .seed("/tmp/post.sh", "#!/bin/sh\necho \"$0 $1 $(id -u)\" >> /tmp/post.out\n", 0755)
        .run([&] {
            vexo::test::KcmStandin kcm;
            vexo::test::CacheConf krb5conf(vexo::test::kcmKrb5Conf(kcm.socketPath(), conf));
            Props().put("agentrix.krb5.ccache.dir", "/tmp/ccdir");
            // renewsvc without its keytab, for svcrun (only in /etc/passwd).
            Props().put("agentrix.krb5.cache.renewal.service.accounts", "renewsvc");
            Props().put("renewsvc.krb5.ccache.unixnames", "svcrun");
            Props().put("krb5.cache.postrenewal", "/tmp/post.sh");
            CachedUsers users;
            users.add(directoryUser("labuser", 4711));
            // A second UNIX name for the same principal, whose TGT outlives
            // its renew-till while the other caches wait.
            users.add(directoryUser("shortuser", 4712));
            vexo::KerberosContext kerberos;
            krb5_context context = kerberos.get();

            const std::string fileCache = "FILE:/tmp/ccdir/krb5cc_4711";
            std::string kcmCache;
            uid_t uid = 4711;
            vexo::Krb5CCacheRegistry::instance().getOps(vexo::CCACHE_KCM)->genUniqueName(context, uid, kcmCache);
            writeTgt(context, fileCache, LABUSER, password, "", 600, 3600, 4711);
            writeTgt(context, kcmCache, LABUSER, password, "", 600, 3600, 4711);
            writeTgt(context, "FILE:/tmp/ccdir/krb5cc_4712", LABUSER, password, "", 2, 3, 4712);
            writeTgt(context, "FILE:/tmp/ccdir/krb5cc_1500", svcPrincipal, "", svcKeytab, 2, 3, 1500);
            const krb5_ticket_times fileBefore = tgtTimes(context, fileCache);
            const krb5_ticket_times kcmBefore = tgtTimes(context, kcmCache);
            ASSERT_GT(fileBefore.renew_till, fileBefore.endtime);
            ASSERT_GT(kcmBefore.renew_till, kcmBefore.endtime);
            // Past the short TGTs' renew-till (whole seconds on both sides).
            std::this_thread::sleep_for(std::chrono::milliseconds(4200));

            RecordCapture capture(CHANNEL);
            EXPECT_EQ(vexo::renewKrb5Credentials(context, "labuser"), 2);
            for (const std::string& name : {fileCache, kcmCache}) {
                SCOPED_TRACE(name);
                const krb5_ticket_times& before = name == fileCache ? fileBefore : kcmBefore;
                const krb5_ticket_times after = tgtTimes(context, name);
                EXPECT_GT(after.endtime, before.endtime);
                EXPECT_EQ(after.renew_till, before.renew_till);
                EXPECT_EQ(RecordCapture::count("Kerberos credentials in '" + name +
                                               "' successfully updated for labuser"),
                          1u);
            }
            EXPECT_EQ(ownerOf("/tmp/ccdir/krb5cc_4711"), 4711u);
            EXPECT_EQ(fileText("/tmp/post.out"), "/tmp/post.sh labuser 0\n");
            // The service-account pass of the same call: nothing renews
            // renewsvc's TGT any more, and its cache is kept.
            EXPECT_EQ(RecordCapture::count("Failed to renew credential in 'FILE:/tmp/ccdir/krb5cc_1500' for service "
                                           "account renewsvc: krb5_get_renewed_creds: " +
                                           std::string(error_message(KRB5KRB_AP_ERR_TKT_EXPIRED))),
                      1u);
            EXPECT_EQ(::access("/tmp/ccdir/krb5cc_1500", F_OK), 0);

            RecordCapture::take();
            EXPECT_EQ(vexo::renewKrb5Credentials(context, "shortuser"), 0);
            EXPECT_EQ(RecordCapture::count(std::string("renew creds failed for labuser@MITLAB.TEST (") +
                                           "renewKrb5Credentials: " + error_message(KRB5KRB_AP_ERR_TKT_EXPIRED)),
                      1u);
            EXPECT_EQ(RecordCapture::count("Destroy credentail cache 'FILE:/tmp/ccdir/krb5cc_4712' for user "
                                           "labuser@MITLAB.TEST."),
                      1u);
            EXPECT_NE(::access("/tmp/ccdir/krb5cc_4712", F_OK), 0);
            // Nothing updated for shortuser: the program ran only for labuser.
            EXPECT_EQ(fileText("/tmp/post.out"), "/tmp/post.sh labuser 0\n");
        });
}

TEST_F(RenewalFixturePeer, ServiceAccountRenewedThenReissuedAndBatchUserFreshTgt)
{
    const std::string conf = "[libdefaults]\n" + mitConf(lab());
    const std::string svcKeytab = fixture().renewsvcKeytab();
    const std::string svcPrincipal = fixture().renewsvcPrincipal();
    std::ifstream in(fixture().mitUserKeytab(), std::ios::binary);
    const std::string userKeytab((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(userKeytab.empty());
    Sandbox sb;
    // svcrun is known only to /etc/passwd, not to the directory.
    sb.seed("/etc/passwd", PASSWD)
        .seedDir("/var/tolvenor/renewal", 0700)
        .seed("/var/tolvenor/renewal/keytab_1001", userKeytab, 0600)
        .run([&] {
            vexo::test::CacheConf krb5conf(conf);
            Props().put("agentrix.krb5.cache.renewal.service.accounts", "renewsvc");
            Props().put("renewsvc.krb5.ccache.unixnames", "svcrun");
            Props().put("agentrix.krb5.tkt.encryption.types", "aes256-cts aes128-cts");
            CachedUsers users;
            users.add(directoryUser("labuser", 1001));
            vexo::KerberosContext kerberos;
            krb5_context context = kerberos.get();

            // renewsvc's short TGT in svcrun's cache: due within the pass.
            const std::string svcCache = "FILE:/tmp/krb5cc_1500";
            writeTgt(context, svcCache, svcPrincipal, "", svcKeytab, 600, 3600, 1500);
            const krb5_ticket_times before = tgtTimes(context, svcCache);

            // Without the keytab: renewed, renew-till kept.
            RecordCapture capture(CHANNEL);
            EXPECT_EQ(vexo::renewServiceAccountCredentials(context), 1);
            EXPECT_EQ(RecordCapture::count("The keytab of service account 'renewsvc' is not configured"), 1u);
            EXPECT_EQ(RecordCapture::count("Renew credential in '" + svcCache +
                                           "' for service account renewsvc successfully."),
                      1u);
            EXPECT_EQ(tgtTimes(context, svcCache).renew_till, before.renew_till);

            RecordCapture::take();
            Props().put("renewsvc.krb5.keytab", svcKeytab);
            EXPECT_EQ(vexo::renewServiceAccountCredentials(context), 1);
            EXPECT_EQ(RecordCapture::count("Legacy username:svcrun (uid=1500, gid=1501)"), 1u);
            EXPECT_EQ(RecordCapture::count("Try to reissue credential in '" + svcCache +
                                           "' for service account renewsvc with keytab."),
                      1u);
            EXPECT_EQ(RecordCapture::count("Kerberos credential in '" + svcCache +
                                           "' successfully updated for service account renewsvc."),
                      1u);
            // Reissued for a day, not renewed within the first hour.
            EXPECT_GT(tgtTimes(context, svcCache).endtime, before.endtime + 3600);
            EXPECT_EQ(ownerOf("/tmp/krb5cc_1500"), 1500u);

            // labuser (uid 1001) has no cache: one fresh TGT from keytab_1001.
            RecordCapture::take();
            EXPECT_EQ(vexo::renewInfiniteRenewalBatchUsersCredentials(context), 1);
            EXPECT_EQ(RecordCapture::count("Successfully get credential for user labuser into ccache "
                                           "FILE:/tmp/krb5cc_1001 using keytab."),
                      1u);
            krb5_creds tgt{};
            ASSERT_TRUE(vexo::hasValidTgt("FILE:/tmp/krb5cc_1001", &tgt));
            char* client = nullptr;
            ASSERT_EQ(krb5_unparse_name(context, tgt.client, &client), 0);
            EXPECT_STREQ(client, LABUSER);
            krb5_free_unparsed_name(context, client);
            krb5_free_cred_contents(context, &tgt);
            EXPECT_EQ(ownerOf("/tmp/krb5cc_1001"), 1001u);
        });
}

}  // namespace
