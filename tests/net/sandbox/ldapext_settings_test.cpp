// The settings files the LDAP library additions read, and the bind's
// machine-credential step when the option is off: it reads none of them.
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/settings.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <sys/stat.h>

#include <string>

namespace {

TEST(LdapextSettings, LoadingSetting)
{
    vexo::test::Sandbox sb;
    sb.seed("/var/tolvenor/kset.empty", "");
    sb.seed("/var/tolvenor/kset.domain", "example.test\n");
    sb.seedDir("/var/tolvenor/kset.site");
    sb.run([] {
        std::string value = "untouched";
        EXPECT_EQ(lx::detail::loading_setting("missing", &value), -2);
        EXPECT_EQ(lx::detail::loading_setting("empty", &value), 0);
        EXPECT_EQ(value, "untouched");
        EXPECT_EQ(lx::detail::loading_setting("domain", &value), 0);
        EXPECT_EQ(value, "example.test\n");
        EXPECT_EQ(lx::detail::loading_setting("site", &value), -2);
    });
}

TEST(LdapextSettings, StepWithoutTheOptionReadsNoSetting)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.seedDir("/var/tolvenor");
    sb.run([] {
        // Opening any of these would block the bind.
        for (const char* name : {"domain", "host", "prew2k.host"})
            ASSERT_EQ(::mkfifo((std::string("/var/tolvenor/kset.") + name).c_str(), 0644), 0);
        LDAP* ld = lx::init("127.0.0.1", 1);
        ASSERT_NE(ld, nullptr);
        EXPECT_EQ(lx::detail::tolvenor_use_machine_creds(ld), 0);
        // The bind itself gets as far as the connection, which nothing answers.
        const int version = LDAP_VERSION3;
        lx::setOption(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        EXPECT_EQ(lx::saslInteractiveBind(ld, "GSSAPI", LDAP_SASL_QUIET), LDAP_SERVER_DOWN);
        lx::unbind(ld);
    });
}

}  // namespace
