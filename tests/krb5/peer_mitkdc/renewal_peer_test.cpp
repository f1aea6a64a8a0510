// Against the lab's MIT KDC: initial credentials from a password and from a kept
// key, the renewal pass reissuing a user's TGT from the kept key, a wrong
// kept key forgotten with renewal still tried in the same visit, and a
// TGT for a log-in made while disconnected. Each body runs in a sandbox:
// the user lookups keep their indexes in /var/tolvenor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "agent/adagent.h"
#include "agent/krb5renew.h"
#include "krb5/aduser.h"
#include "krb5/cred_store.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "runtime/properties.h"
#include "tests/krb5/peer_mitkdc/mitkdc_peer_support.h"
#include "tests/objecthelper/support/cached_users.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::Props;
using vexo::test::Creds;
using vexo::test::Lab;
using vexo::test::NAME;
using vexo::test::RecordCapture;
using vexo::test::CachedUsers;

const char SALT[] = "MITLAB.TESTlabuser";
const uid_t UID = 4711;

class RenewalPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_kdc = std::make_unique<Lab::Service>(lab(), "mitkdc"); }
    static void TearDownTestSuite() { s_kdc.reset(); }
    static const Lab& lab()
    {
        static const Lab l = Lab::fromEnvironment();
        return l;
    }

    // krb5.conf for MITLAB.TEST, a cache directory like /tmp, and labuser
    // known to the user lookups with uid 4711.
    struct World {
        vexo::test::ScratchDir dir{"renewal"};
        std::string ccdir = dir.path() + "/cc";
        CachedUsers users;
        std::string password = Lab::readSecret(lab().mitUserPasswordFile()).str();
        World()
        {
            const std::string conf = dir.path() + "/krb5.conf";
            std::ofstream(conf) << "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                                   " rdns = false\n dns_canonicalize_hostname = false\n"
                                   "[realms]\n MITLAB.TEST = {\n  kdc = "
                                << lab().mitKdcIp() << "\n }\n";
            ::setenv("KRB5_CONFIG", conf.c_str(), 1);
            ::mkdir(ccdir.c_str(), 01777);
            ::chmod(ccdir.c_str(), 01777);
            Props().put("agentrix.krb5.ccache.dir", ccdir);
            Props().put("agentrix.krb5.cache.renewal.service.accounts", "");
            Props().put("agentrix.krb5.tkt.encryption.types", "aes256-cts aes128-cts");
            users.add({{"sAMAccountName", "labuser"},
                       {"_dn", "CN=labuser,CN=Users,DC=mitlab,DC=test"},
                       {"_Uid", std::to_string(UID)},
                       {"_Gid", std::to_string(UID)},
                       {"_UnixName", "labuser"}});
        }
    };

    static std::unique_ptr<Lab::Service> s_kdc;
};
std::unique_ptr<Lab::Service> RenewalPeer::s_kdc;

// An executable script at path with the given body.
void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// labuser's FILE cache at path holding a fresh TGT of `lifetime` seconds.
void writeUserCache(krb5_context context, const std::string& path, const std::string& password, krb5_deltat lifetime)
{
    std::string salt;
    krb5_creds tgt{};
    ASSERT_EQ(vexo::getCredentialsByName(context, NAME, password, &tgt, salt, nullptr, nullptr, nullptr, lifetime,
                                         nullptr),
              0);
    vexo::KerberosCCache cache(context);
    ASSERT_EQ(krb5_cc_resolve(context, ("FILE:" + path).c_str(), &cache.cache), 0);
    cache.close = true;
    vexo::storeCredsInCCache(context, tgt.client, cache, &tgt, UID, UID, "labuser");
    krb5_free_cred_contents(context, &tgt);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RenewalPeer, PasswordAndKeptKeyCredentials)
{
    vexo::test::Sandbox().run([] {
        World world;
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        std::string salt;
        Creds byPassword{context};
        EXPECT_EQ(vexo::getCredentialsByName(context, "labuser", world.password, &byPassword.creds, salt, nullptr,
                                             nullptr, "MITLAB.TEST", 3600, nullptr),
                  0);
        EXPECT_TRUE(vexo::isTGT(byPassword.creds));

        krb5_data saltData{KV5M_DATA, sizeof(SALT) - 1, const_cast<char*>(SALT)};
        vexo::KerberosKeyblock key(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, world.password, &saltData);
        Creds byKey{context};
        EXPECT_EQ(vexo::getCredentialsByName(context, NAME, "", &byKey.creds, salt, nullptr, nullptr, nullptr, 3600,
                                             &key.key),
                  0);
        EXPECT_EQ(byKey.creds.keyblock.enctype, ENCTYPE_AES256_CTS_HMAC_SHA1_96);

        vexo::KerberosKeyblock wrong(context, ENCTYPE_AES256_CTS_HMAC_SHA1_96, "not-the-password", &saltData);
        Creds refused{context};
        EXPECT_EQ(vexo::getCredentialsByName(context, NAME, "", &refused.creds, salt, nullptr, nullptr, nullptr, 3600,
                                             &wrong.key),
                  KRB5KDC_ERR_PREAUTH_FAILED);
    });
}

TEST_F(RenewalPeer, NamedPassReissuesFromKeptKeyAndForgetsAWrongOne)
{
    vexo::test::Sandbox().run([] {
        // Made first: making it installs it as the user lookups' agent.
        ADAgent* agent = ADAgent::instance(true);
        ASSERT_NE(agent, nullptr);
        World world;
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();

        // labuser's cache, owned by the user, and a post-renewal program
        // that records its arguments and uid.
        const std::string path = world.ccdir + "/krb5cc_4711";
        writeUserCache(context, path, world.password, 600);
        const std::string script = world.dir.path() + "/postrenewal.sh";
        const std::string out = world.dir.path() + "/postrenewal.out";
        writeScript(script, "echo \"$0 $1 $(id -u)\" >> " + out);
        Props().put("krb5.cache.postrenewal", script);
        agent->saveUserAuthInfo(NAME, ENCTYPE_AES256_CTS_HMAC_SHA1_96, world.password, SALT, true);

        RecordCapture capture("base.kerberos.krb5renew");
        EXPECT_EQ(vexo::renewKrb5Credentials(context, "labuser"), 1);
        EXPECT_EQ(RecordCapture::count("Reissued credentials in FILE:" + path + ": labuser@MITLAB.TEST."), 1u);
        EXPECT_EQ(RecordCapture::count("Kerberos credentials in 'FILE:" + path + "' successfully updated for labuser"),
                  1u);
        EXPECT_EQ(fileText(out), script + " labuser 0\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, UID);
        krb5_creds now{};
        ASSERT_TRUE(vexo::hasValidTgt("FILE:" + path, &now));
        // The reissued TGT asked for a year; the KDC gives its maximum,
        // far more than the 600 seconds of the first one.
        EXPECT_GT(now.times.endtime - now.times.authtime, 3600);
        krb5_free_cred_contents(context, &now);

        RecordCapture::take();
        agent->saveUserAuthInfo(NAME, ENCTYPE_AES256_CTS_HMAC_SHA1_96, "not-the-password", SALT, true);
        // Renewal is still tried in the same visit; whether it succeeds
        // depends on the realm's renewable lifetimes, 0 (renew-till = start)
        // until the Kerberos fixture has run.
        vexo::renewKrb5Credentials(context, "labuser");
        EXPECT_EQ(RecordCapture::count("Preauthentication failed with saved authinfo for user labuser@MITLAB.TEST."),
                  1u);
        EXPECT_EQ(RecordCapture::count("renew creds for labuser@MITLAB.TEST."), 1u);
        krb5_keyblock kept{};
        agent->getUserAuthInfo(NAME, ENCTYPE_AES256_CTS_HMAC_SHA1_96, kept);
        EXPECT_EQ(kept.contents, nullptr);
    });
}

TEST_F(RenewalPeer, PostRenewalProgramOutlivingItsTimeOutIsLeftAndThePassGoesOn)
{
    vexo::test::Sandbox().run([] {
        // Made first: making it installs it as the user lookups' agent.
        ADAgent* agent = ADAgent::instance(true);
        ASSERT_NE(agent, nullptr);
        World world;
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        const std::string path = world.ccdir + "/krb5cc_4711";
        writeUserCache(context, path, world.password, 600);
        agent->saveUserAuthInfo(NAME, ENCTYPE_AES256_CTS_HMAC_SHA1_96, world.password, SALT, true);
        const std::string script = world.dir.path() + "/slow.sh";
        writeScript(script, "sleep 3");
        Props().put("krb5.cache.postrenewal", script);
        Props().put("agentrix.watch.death.timeout", "1");
        RecordCapture capture("base.kerberos.krb5renew");
        EXPECT_EQ(vexo::renewKrb5Credentials(context, "labuser"), 1);
        EXPECT_EQ(RecordCapture::count("Krb5cache postrenewal task '" + script + " labuser' execute timed out."), 1u);
        EXPECT_EQ(RecordCapture::count("renew / reissue 0 infinite renewal batch users TGT."), 1u);
    });
}

TEST_F(RenewalPeer, DisconnectedLogInGetsATgtAndOnlyTheSessionKeyTypeStaysKept)
{
    vexo::test::Sandbox().run([] {
        // Made first: making it installs it as the user lookups' agent.
        ADAgent* agent = ADAgent::instance(true);
        ASSERT_NE(agent, nullptr);
        World world;
        vexo::KerberosContext kerberos;
        krb5_context context = kerberos.get();
        Props().put("krb5.cache.infinite.renewal", "true");
        agent->saveUserAuthInfo(NAME, ENCTYPE_AES256_CTS_HMAC_SHA1_96, world.password, SALT, true);
        agent->saveUserAuthInfo(NAME, ENCTYPE_AES128_CTS_HMAC_SHA1_96, world.password, SALT, true);

        EXPECT_TRUE(vexo::getKrb5Credentials(context, NAME, UID, UID));
        krb5_creds stored{};
        ASSERT_TRUE(agent->credStore->find(UID, &stored));
        EXPECT_EQ(stored.keyblock.enctype, ENCTYPE_AES256_CTS_HMAC_SHA1_96);
        krb5_free_cred_contents(context, &stored);
        EXPECT_NE(vexo::Krb5CCacheRegistry::instance().findUserCCache(UID, false), "");

        krb5_keyblock key{};
        agent->getUserAuthInfo(NAME, ENCTYPE_AES256_CTS_HMAC_SHA1_96, key);
        EXPECT_NE(key.contents, nullptr);
        krb5_free_keyblock_contents(context, &key);
        agent->getUserAuthInfo(NAME, ENCTYPE_AES128_CTS_HMAC_SHA1_96, key);
        EXPECT_EQ(key.contents, nullptr);
    });
}

}  // namespace
