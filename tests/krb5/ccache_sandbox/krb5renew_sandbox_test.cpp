// The renewal passes over crafted FILE caches with no KDC answering (a
// closed loopback port): which caches are due, named versus look-ahead
// mode, the nobody ids, and the batch users' keytab names.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "agent/krb5renew.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/objecthelper/support/cached_users.h"
#include "tests/krb5/unit/keytab_fixture.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::Props;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::CachedUsers;

const char RENEW_CHANNEL[] = "base.kerberos.krb5renew";

CachedUsers::Attributes user(const char* name, const char* uid, const char* gid)
{
    return {{"sAMAccountName", name},
            {"_dn", std::string("CN=") + name + ",CN=Users,DC=vexolab,DC=test"},
            {"_Uid", uid},
            {"_Gid", gid},
            {"_UnixName", name}};
}

// A FILE cache of alice@VEXOLAB.TEST owned by uid holding one TGT (or
// one ticket of the named service).
void writeCache(const std::string& path, uid_t uid, time_t end, const std::string& service = "")
{
    vexo::KerberosContext kerberos;
    krb5_context context = kerberos.get();
    vexo::test::CraftedCreds tgt(context, "alice", "VEXOLAB.TEST", end, service);
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context, ("FILE:" + path).c_str(), &cache), 0);
    ASSERT_EQ(krb5_cc_initialize(context, cache, tgt.creds.client), 0);
    ASSERT_EQ(krb5_cc_store_cred(context, cache, &tgt.creds), 0);
    krb5_cc_close(context, cache);
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
}

Sandbox renewSandbox()
{
    Sandbox sb;
    sb.seedDir("/tmp/ccdir", 01777).seedDir("/var/tolvenor/renewal", 0700);
    return sb;
}

void configure()
{
    Props().put("agentrix.krb5.ccache.dir", "/tmp/ccdir");
    Props().put("agentrix.krb5.cache.renewal.service.accounts", "");
}

TEST(Krb5RenewSandbox, LookAheadOfThreeIntervals)
{
    for (const int hours : {11, 13}) {
        SCOPED_TRACE(hours);
        renewSandbox().run([hours] {
            vexo::test::CacheConf conf(vexo::test::CLOSED_KDC_CONF);
            configure();
            Props().put("agentrix.krb5.cache.renewal.service.accounts", "websvc");
            Props().put("websvc.krb5.ccache.unixnames", "alice");
            CachedUsers users;
            users.add(user("alice", "1000", "1000"));
            writeCache("/tmp/ccdir/krb5cc_1000", 1000, ::time(nullptr) + hours * 3600);
            RecordCapture capture(RENEW_CHANNEL);
            vexo::KerberosContext kerberos;
            EXPECT_EQ(vexo::renewServiceAccountCredentials(kerberos.get()), 0);
            EXPECT_EQ(RecordCapture::count("The keytab of service account 'websvc' is not configured"), 1u);
            EXPECT_EQ(RecordCapture::count("AD username:alice (uid=1000, gid=1000)"), 1u);
            // Due: the renewal is tried and fails (no KDC); the cache stays.
            EXPECT_EQ(RecordCapture::count("Failed to renew credential in 'FILE:/tmp/ccdir/krb5cc_1000' for "
                                           "service account websvc"),
                      hours == 11 ? 1u : 0u);
            EXPECT_EQ(::access("/tmp/ccdir/krb5cc_1000", F_OK), 0);
        });
    }
}

TEST(Krb5RenewSandbox, NamedUserIsDueWhateverTheEndAndNobodyIsSkipped)
{
    renewSandbox().run([] {
        vexo::test::CacheConf conf(vexo::test::CLOSED_KDC_CONF);
        configure();
        CachedUsers users;
        users.add(user("alice", "1000", "1000"));
        users.add(user("nob", "1001", "65534"));
        writeCache("/tmp/ccdir/krb5cc_1000", 1000, ::time(nullptr) + 20 * 3600);
        writeCache("/tmp/ccdir/krb5cc_1001", 1001, ::time(nullptr) + 60);
        RecordCapture capture(RENEW_CHANNEL, vexo::Logger::TRACE);
        vexo::KerberosContext kerberos;
        EXPECT_EQ(vexo::renewKrb5Credentials(kerberos.get(), "alice"), 0);
        EXPECT_EQ(RecordCapture::count("Updating creds (userName=alice)"), 1u);
        EXPECT_EQ(RecordCapture::count(
                      "processing credential cache FILE:/tmp/ccdir/krb5cc_1000 for user alice@VEXOLAB.TEST."),
                  1u);
        // Renewal fails without a KDC, but not as an expired ticket: kept.
        EXPECT_EQ(RecordCapture::count("renew creds failed for alice@VEXOLAB.TEST"), 1u);
        EXPECT_EQ(RecordCapture::count("Destroy credentail cache"), 0u);
        EXPECT_EQ(::access("/tmp/ccdir/krb5cc_1000", F_OK), 0);

        RecordCapture::take();
        EXPECT_EQ(vexo::renewKrb5Credentials(kerberos.get(), "nob"), 0);
        EXPECT_EQ(RecordCapture::count("processing credential cache"), 0u);
        EXPECT_EQ(RecordCapture::count("No Kerberos credentials caches"), 0u);

        RecordCapture::take();
        EXPECT_EQ(vexo::renewKrb5Credentials(kerberos.get(), "stranger"), 0);
        EXPECT_EQ(RecordCapture::count("stranger is not an Active Directory user."), 1u);
    });
}

TEST(Krb5RenewSandbox, NamedPassKeepsACacheHoldingOnlyAServiceTicket)
{
    renewSandbox().run([] {
        vexo::test::CacheConf conf(vexo::test::CLOSED_KDC_CONF);
        configure();
        CachedUsers users;
        users.add(user("alice", "1000", "1000"));
        writeCache("/tmp/ccdir/krb5cc_1000", 1000, ::time(nullptr) + 3600, "HTTP");
        RecordCapture capture(RENEW_CHANNEL);
        vexo::KerberosContext kerberos;
        EXPECT_EQ(vexo::renewKrb5Credentials(kerberos.get(), "alice"), 0);
        // Due in named mode; no TGT to reissue or renew from.
        EXPECT_EQ(RecordCapture::count("Failed to reissue credentials in 'FILE:/tmp/ccdir/krb5cc_1000' for "
                                       "alice@VEXOLAB.TEST"),
                  1u);
        EXPECT_EQ(RecordCapture::count(std::string("renew creds failed for alice@VEXOLAB.TEST (renewKrb5Credentials: ") +
                                       error_message(KRB5_CC_NOTFOUND) + "),"),
                  1u);
        EXPECT_EQ(RecordCapture::count("Destroy credentail cache"), 0u);
        EXPECT_EQ(::access("/tmp/ccdir/krb5cc_1000", F_OK), 0);
    });
}

TEST(Krb5RenewSandbox, PostRenewalProgramWithoutExecuteBitsIsReportedOncePerPass)
{
    renewSandbox().seed("/etc/tolvenor/post.sh", "#!/bin/sh\ntouch /tmp/ran\n", 0644).run([] {
        vexo::test::CacheConf conf(vexo::test::CLOSED_KDC_CONF);
        configure();
        Props().put("krb5.cache.postrenewal", "/etc/tolvenor/post.sh");
        CachedUsers users;
        users.add(user("alice", "1000", "1000"));
        RecordCapture capture(RENEW_CHANNEL);
        vexo::KerberosContext kerberos;
        vexo::renewKrb5Credentials(kerberos.get(), "alice");
        EXPECT_EQ(RecordCapture::count("Krb5cache postrenewal task:\"/etc/tolvenor/post.sh\" cannot be executed."), 1u);
        EXPECT_NE(::access("/tmp/ran", F_OK), 0);
    });
}

TEST(Krb5RenewSandbox, BatchUserKeytabNames)
{
    renewSandbox()
        .seed("/var/tolvenor/renewal/keytab_1000x", "", 0600)
        .seed("/var/tolvenor/renewal/keytab_", "", 0600)
        .seed("/var/tolvenor/renewal/keytab_x", "", 0600)
        .seed("/var/tolvenor/renewal/krb5cc_1000", "", 0600)
        .seed("/var/tolvenor/renewal/keytab_1000", "", 0600)
        .seed("/var/tolvenor/renewal/keytab_1002", "", 0600)
        .run([] {
            vexo::test::CacheConf conf(vexo::test::CLOSED_KDC_CONF);
            configure();
            Props().put("krb5.cache.renew.exclusion", "CAROL");
            CachedUsers users;
            users.add(user("alice", "1000", "1000"));
            users.add(user("carol", "1002", "1002"));
            writeCache("/tmp/ccdir/krb5cc_1000", 1000, ::time(nullptr) + 20 * 3600);
            RecordCapture capture(RENEW_CHANNEL);
            vexo::KerberosContext kerberos;
            EXPECT_EQ(vexo::renewInfiniteRenewalBatchUsersCredentials(kerberos.get()), 0);
            for (const char* bad : {"keytab_1000x", "keytab_", "keytab_x"})
                EXPECT_EQ(RecordCapture::count(std::string("The keytab name ") + bad + " is invalid"), 1u) << bad;
            EXPECT_EQ(RecordCapture::count("krb5cc_1000"), 0u);
            EXPECT_EQ(RecordCapture::count("User carol is in krb5 cache renew exclusion list"), 1u);
            // alice's cache lasts past the pass: nothing new is fetched.
            EXPECT_EQ(RecordCapture::count("Get credential for infinite renewal user alice."), 0u);
        });
}

}  // namespace
