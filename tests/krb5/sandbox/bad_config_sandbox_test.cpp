// A malformed /etc/krb5.conf and the three choices of KerberosContext.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::KerberosContext;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;
using vexo::test::slurp;

const char MALFORMED[] = "[libdefaults\n default_realm = BAD.TEST\n";

std::string defaultRealm(krb5_context context)
{
    char* realm = nullptr;
    if (krb5_get_default_realm(context, &realm) != 0) {
        return "<none>";
    }
    std::string out = realm;
    krb5_free_default_realm(context, realm);
    return out;
}

TEST(BadConfigSandbox, DefaultRaisesAndLeavesTheFile)
{
    Sandbox().seed("/etc/krb5.conf", MALFORMED).run([] {
        ::unsetenv("KRB5_CONFIG");
        try {
            KerberosContext context;
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_STREQ(e.what(), "init context: Improper format of Kerberos configuration file");
        }
        EXPECT_EQ(slurp("/etc/krb5.conf"), MALFORMED);
        EXPECT_NE(::access("/etc/krb5.conf.bad", F_OK), 0);
    });
}

TEST(BadConfigSandbox, MoveAsideReplacesAnOlderBadFile)
{
    Sandbox()
        .seed("/etc/krb5.conf", MALFORMED)
        .seed("/etc/krb5.conf.bad", "older\n")
        .seed("/var/tolvenor/kset.domain", "joined.test\n")
        .run([] {
            ::unsetenv("KRB5_CONFIG");
            RecordCapture capture("base.kerberos.wrap");
            KerberosContext context(KerberosContext::BadConfig::MoveAside);
            EXPECT_NE(::access("/etc/krb5.conf", F_OK), 0);
            EXPECT_EQ(slurp("/etc/krb5.conf.bad"), MALFORMED);
            EXPECT_EQ(RecordCapture::count("Kerberos config file format error, reinit kerberos context using empty "
                                           "profile."),
                      1u);
            // The empty profile, and the joined domain as default realm.
            EXPECT_EQ(defaultRealm(context.get()), "JOINED.TEST");
        });
}

TEST(BadConfigSandbox, ErrorInAnotherFileMovesNothing)
{
    Sandbox()
        .seed("/etc/krb5.conf", "[libdefaults]\n default_realm = GOOD.TEST\n")
        .seed("/etc/other.conf", MALFORMED)
        .run([] {
            ::setenv("KRB5_CONFIG", "/etc/krb5.conf:/etc/other.conf", 1);
            KerberosContext context(KerberosContext::BadConfig::MoveAside);
            EXPECT_EQ(slurp("/etc/krb5.conf"), "[libdefaults]\n default_realm = GOOD.TEST\n");
            EXPECT_EQ(slurp("/etc/other.conf"), MALFORMED);
            EXPECT_NE(::access("/etc/krb5.conf.bad", F_OK), 0);
            EXPECT_EQ(defaultRealm(context.get()), "<none>");
        });
}

TEST(BadConfigSandbox, ReadOnlyDirectoryLogsTheFailedMove)
{
    Sandbox().seed("/etc/krb5conf/krb5.conf", MALFORMED).run([] {
        ASSERT_EQ(::mount("/etc/krb5conf", "/etc/krb5conf", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, "/etc/krb5conf", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        ::setenv("KRB5_CONFIG", "/etc/krb5conf/krb5.conf", 1);
        vexo::Props().put("agentrix.krb5.conf.file", "/etc/krb5conf/krb5.conf");
        RecordCapture capture("base.kerberos.wrap");
        KerberosContext context(KerberosContext::BadConfig::MoveAside);
        EXPECT_EQ(RecordCapture::count("Failed to move bad /etc/krb5conf/krb5.conf aside(errno=30)"), 1u);
        EXPECT_EQ(slurp("/etc/krb5conf/krb5.conf"), MALFORMED);
        EXPECT_EQ(defaultRealm(context.get()), "<none>");
    });
}

}  // namespace
