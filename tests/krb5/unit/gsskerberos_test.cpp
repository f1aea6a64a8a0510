// GSSCredential and GSSKerberos without a KDC: credential failures, the
// canonical target name, the skipped establishment and the unprotected cases.
#include "krb5/gsskerberos.h"

#include <gssapi/gssapi_krb5.h>

#include <gtest/gtest.h>
#include <krb5/krb5.h>

#include <fstream>
#include <string>

#include "krb5/krb5ext/gssext.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/unit/gss_thread_cache_name.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/support/child.h"
#include "wire/netbuf.h"

namespace {

using vexo::GSSCredential;
using vexo::GSSKerberos;
using vexo::NetBuf;
using vexo::test::Krb5Conf;
using vexo::test::runInChild;

const char kConf[] = "[libdefaults]\n default_realm = EXAMPLE.TEST\n dns_lookup_kdc = false\n";

template <typename E, typename F>
void expectRaise(F body, const std::string& message, int rc)
{
    try {
        body();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.rc(), rc) << message;
    }
}

TEST(GssCredential, NullAndEmptyNamesGiveTheDefaultCredential)
{
    runInChild([] {
        Krb5Conf conf(kConf);
        GSSCredential cred;
        EXPECT_EQ(cred.acquireCred(static_cast<const char*>(nullptr)), GSS_C_NO_CREDENTIAL);
        EXPECT_EQ(cred.ccacheName(), "");
        EXPECT_EQ(cred.acquireCred(""), GSS_C_NO_CREDENTIAL);
        EXPECT_EQ(cred.principal(), "");
    });
}

TEST(GssCredential, CachesThatCannotGiveACredential)
{
    runInChild([] {
        Krb5Conf conf(kConf);
        const std::string empty = conf.dir() + "/empty.cc";
        std::ofstream(empty).flush();
        GSSCredential cred;
        expectRaise<vexo::GSSCredException>([&] { cred.acquireCred("NOSUCH:x"); },
                                            "GSSCredential::acquireCred- krb5_cc_resolve() failed - ccname=NOSUCH:x",
                                            KRB5_CC_UNKNOWN_TYPE);
        try {
            cred.acquireCred(("FILE:" + empty).c_str());
            ADD_FAILURE() << "an empty cache gave a credential";
        } catch (const vexo::GSSCredException& e) {
            EXPECT_STREQ(e.what(), "GSSCredential::acquireCred - unable to get principal for given ccache \n");
            EXPECT_NE(e.rc(), 0);
        }

        GSSKerberos gss("ldap/host.example.test", 1);
        expectRaise<KerberosException>([&] { gss.initCredentials("NOSUCH:x", nullptr); }, "gss_acquire_cred() failed",
                                       KRB5_CC_UNKNOWN_TYPE);
        try {
            gss.initCredentials(("FILE:" + empty).c_str(), nullptr);
            ADD_FAILURE() << "an empty cache gave a credential";
        } catch (const KerberosException& e) {
            EXPECT_STREQ(e.what(), "gss_acquire_cred() failed");
            EXPECT_NE(e.rc(), 0);
        }
        EXPECT_EQ(gss.credential().cred(), GSS_C_NO_CREDENTIAL);
    });
}

using vexo::test::threadCacheName;

TEST(GssCcacheName, RestorePutsBackTheKeptNameOrTheDefault)
{
    runInChild([] {
        Krb5Conf conf(kConf);
        ::setenv("KRB5CCNAME", "FILE:/nonexistent/default.cc", 1);
        OM_uint32 minor = 0;
        char* previous = reinterpret_cast<char*>(1);
        EXPECT_EQ(gss_krb5_restore_ccache_name(&minor, &previous), GSS_S_COMPLETE);
        EXPECT_EQ(previous, nullptr);
        EXPECT_EQ(threadCacheName(), "FILE:/nonexistent/default.cc");

        gss_krb5_ccache_name(&minor, "MEMORY:first", nullptr);
        EXPECT_EQ(gss_krb5_restore_ccache_keep(&minor, "MEMORY:second"), GSS_S_COMPLETE);
        EXPECT_EQ(gss_krb5_restore_ccache_name(&minor, &previous), GSS_S_COMPLETE);
        ASSERT_NE(previous, nullptr);
        EXPECT_STREQ(previous, "MEMORY:first");
        std::free(previous);
        EXPECT_EQ(threadCacheName(), "MEMORY:first");
    });
}

TEST(GssKerberos, TargetNameBecomesCanonical)
{
    runInChild([] {
        Krb5Conf conf(kConf);
        GSSKerberos gss;
        gss.setTargetName("ldap/host.example.test");
        EXPECT_STREQ(gss.getTargetName(), "ldap/host.example.test@EXAMPLE.TEST");
        gss.setTargetName(std::string("HTTP/web@OTHER.TEST"));
        EXPECT_STREQ(gss.getTargetName(), "HTTP/web@OTHER.TEST");
    });
}

TEST(GssKerberos, LevelZeroSkipsEstablishment)
{
    runInChild([] {
        Krb5Conf conf(kConf);
        GSSKerberos gss("ldap/host.example.test", 0);
        NetBuf out;
        out.putData("abc", 3);
        EXPECT_EQ(gss.initSecurityContext(nullptr, 0, out, 0x30), 0);
        EXPECT_EQ(out.cursorOffset(), 3u);
        EXPECT_EQ(out.size(), 3u);
        EXPECT_EQ(gss.getFlags(), 0u);
        EXPECT_EQ(gss.setSecurityLevel(1), 0);
        EXPECT_EQ(gss.getSecurityLevel(), 1);
    });
}

TEST(GssKerberos, WithoutProtectionFlagsNothingIsAcceptedFromAPeer)
{
    runInChild([] {
        Krb5Conf conf(kConf);
        GSSKerberos gss("ldap/host.example.test", 1);
        const unsigned char data[] = {1, 2, 3};
        NetBuf out;
        gss.getMIC(data, 3, out);
        EXPECT_EQ(out.size(), 0u);
        gss.wrap(data, 3, out);
        EXPECT_EQ(out.size(), 3u);
        EXPECT_EQ(out.linked(), nullptr);
        expectRaise<KerberosException>([&] { gss.verifyMIC(data, 3, data, 3); },
                                       "GSSKerberos::verifyMIC: Integrity flags is not enabled.", -1);
        expectRaise<KerberosException>(
            [&] { gss.unwrap(data, 3, out); },
            "GSSKerberos::unwrap: Neither confidentiality nor integrity flags are enabled.", -1);
        EXPECT_EQ(gss.defWrapHdrSize(), 0);
        // No context yet: nothing to export.
        try {
            gss.getCryptoKey();
            ADD_FAILURE() << "a key without a context";
        } catch (const KerberosException& e) {
            EXPECT_STREQ(e.what(), "updateLucidContext - failed to export LUCID context failed");
        }
    });
}

}  // namespace
