// The SASL client's handle options: stored in the handle's record, read back
// as the option's type, the null handle's values copied by new handles.
#include "binding/ldapext/ldapext.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <cstdint>
#include <string>

namespace {

std::string readText(LDAP* ld, int option)
{
    char* text = nullptr;
    EXPECT_EQ(lx::getOption(ld, option, &text), LDAP_OPT_SUCCESS);
    std::string out = text != nullptr ? text : "(null)";
    ldap_memfree(text);
    return out;
}

int readInt(LDAP* ld, int option)
{
    int value = -99;
    EXPECT_EQ(lx::getOption(ld, option, &value), LDAP_OPT_SUCCESS);
    return value;
}

TEST(LdapextOptions, SaslClientOptionsOnAHandle)
{
    LDAP* ld = lx::init("127.0.0.1", 389);
    ASSERT_NE(ld, nullptr);

    const int one = 1;
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_KRB5_ERROR, &one), LDAP_OPT_ERROR);
    EXPECT_EQ(readInt(ld, lx::OPT_SASL_KRB5_ERROR), 0);

    // "ssflevel=" and option 0x6113 are one level.
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_SECPROPS, "ssflevel=signonly,GSSAPI_CRED_CACHE_NAME=FILE:/tmp/cc"),
              LDAP_OPT_SUCCESS);
    EXPECT_EQ(readInt(ld, lx::OPT_SASL_SSF_LEVEL), 3);
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_SECPROPS, "ssflevel=disabled,maxbufsize=0x10"), LDAP_OPT_ERROR);
    EXPECT_EQ(readInt(ld, lx::OPT_SASL_SSF_LEVEL), 3);

    EXPECT_EQ(readInt(ld, lx::OPT_SASL_USE_MACHINE_CREDS), 0);
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_USE_MACHINE_CREDS, &one), LDAP_OPT_SUCCESS);
    EXPECT_EQ(readInt(ld, lx::OPT_SASL_USE_MACHINE_CREDS), 1);
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_USE_MACHINE_CREDS, nullptr), LDAP_OPT_SUCCESS);
    EXPECT_EQ(readInt(ld, lx::OPT_SASL_USE_MACHINE_CREDS), 0);

    EXPECT_EQ(readText(ld, lx::OPT_SASL_MACHINE_CCACHE), "FILE:/etc/krb5.ccache");
    EXPECT_EQ(readText(ld, lx::OPT_SASL_MACHINE_KEYTAB), "/etc/krb5.keytab");
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_MACHINE_CCACHE, "FILE:/tmp/m.cc"), LDAP_OPT_SUCCESS);
    EXPECT_EQ(readText(ld, lx::OPT_SASL_MACHINE_CCACHE), "FILE:/tmp/m.cc");

    // 0x610f is the locator option under another number.
    int marker = 0;
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_DC_LOCATOR_ALIAS, &marker), LDAP_OPT_SUCCESS);
    void* stored = nullptr;
    EXPECT_EQ(lx::getOption(ld, lx::OPT_SASL_DC_LOCATOR, &stored), LDAP_OPT_SUCCESS);
    EXPECT_EQ(stored, &marker);
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_GIC_CALLBACK_DATA, &one), LDAP_OPT_SUCCESS);
    EXPECT_EQ(lx::getOption(ld, lx::OPT_SASL_GIC_CALLBACK_DATA, &stored), LDAP_OPT_SUCCESS);
    EXPECT_EQ(stored, &one);
    const std::int32_t enctypes[] = {18, 17, 0};
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_TGS_ENCTYPES, enctypes), LDAP_OPT_SUCCESS);
    lx::unbind(ld);
}

TEST(LdapextOptions, NullHandleValuesAreCopiedByNewHandles)
{
    EXPECT_EQ(lx::setOption(nullptr, lx::OPT_SASL_MACHINE_KEYTAB, "/tmp/defaults.keytab"), LDAP_OPT_SUCCESS);
    LDAP* ld = lx::init("127.0.0.1", 389);
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(readText(ld, lx::OPT_SASL_MACHINE_KEYTAB), "/tmp/defaults.keytab");
    // A handle's own value does not change the defaults.
    EXPECT_EQ(lx::setOption(ld, lx::OPT_SASL_MACHINE_KEYTAB, "/tmp/own.keytab"), LDAP_OPT_SUCCESS);
    EXPECT_EQ(readText(nullptr, lx::OPT_SASL_MACHINE_KEYTAB), "/tmp/defaults.keytab");
    lx::unbind(ld);
    EXPECT_EQ(lx::setOption(nullptr, lx::OPT_SASL_MACHINE_KEYTAB, "/etc/krb5.keytab"), LDAP_OPT_SUCCESS);
}

}  // namespace
