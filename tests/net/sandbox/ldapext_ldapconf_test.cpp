// Our keys of the library configuration: the system file, the user's files
// and the environment in the order the library reads its own, and what the
// first call into the library additions makes of them.
#include "binding/ldapext/ldapconf.h"
#include "binding/ldapext/ldapext.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vexo::test::Sandbox;

std::vector<std::string> keytabs()
{
    std::vector<std::string> out;
    for (const auto& s : lx::detail::readLdapConf()) {
        EXPECT_EQ(s.key, "SASL_MACHINE_KEYTAB");
        out.push_back(s.value);
    }
    return out;
}

std::string keytabLine(const std::string& from)
{
    return "SASL_MACHINE_KEYTAB " + from + "\n";
}

TEST(LdapextLdapConfSandbox, SourcesInOrder)
{
    Sandbox sb;
    sb.seed(lx::detail::LDAP_CONF_FILE, "# system\n" + keytabLine("system"));
    sb.seed("/tmp/home/ldaprc", keytabLine("home"));
    sb.seed("/tmp/home/.ldaprc", keytabLine("home-dot"));
    sb.seed("/tmp/work/ldaprc", keytabLine("cwd"));
    sb.seed("/tmp/alt.conf", keytabLine("LDAPCONF"));
    sb.seed("/tmp/home/myrc", keytabLine("home-LDAPRC"));
    sb.seed("/tmp/home/.myrc", keytabLine("home-dot-LDAPRC"));
    sb.seed("/tmp/work/myrc", keytabLine("cwd-LDAPRC"));
    sb.run([] {
        ASSERT_EQ(::chdir("/tmp/work"), 0);
        ::setenv("HOME", "/tmp/home", 1);
        ::unsetenv("LDAPNOINIT");
        ::setenv("LDAPCONF", "/tmp/alt.conf", 1);
        ::setenv("LDAPRC", "myrc", 1);
        ::setenv("LDAPSASL_MACHINE_KEYTAB", "env", 1);
        ::setenv("LDAPsasl_machine_ccache", "not ours: the variable names are upper case", 1);
        EXPECT_EQ(keytabs(), (std::vector<std::string>{"system", "home", "home-dot", "cwd", "LDAPCONF", "home-LDAPRC",
                                                       "home-dot-LDAPRC", "cwd-LDAPRC", "env"}));

        // Without HOME only the working directory's files.
        ::unsetenv("HOME");
        EXPECT_EQ(keytabs(),
                  (std::vector<std::string>{"system", "cwd", "LDAPCONF", "cwd-LDAPRC", "env"}));

        ::setenv("LDAPNOINIT", "", 1);
        EXPECT_EQ(keytabs(), std::vector<std::string>{});
        ::unsetenv("LDAPNOINIT");

        // A set-user-ID process keeps to the system file.
        ASSERT_EQ(::setresuid(65534, 0, 0), 0);
        EXPECT_EQ(keytabs(), std::vector<std::string>{"system"});
    });
}

TEST(LdapextLdapConfSandbox, FirstCallAppliesTheKeys)
{
    Sandbox sb;
    sb.privateNetwork();
    sb.seed("/var/tolvenor/kset.domaincontroller", "dc1.example.test");
    sb.seed(lx::detail::LDAP_CONF_FILE,
            "URI ldap://\nSASL_SECPROPS ssflevel=signonly,GSSAPI_CRED_CACHE_NAME=FILE:/tmp/cc\n"
            "SASL_MACHINE_CCACHE FILE:/tmp/machine.ccache\nSASL_MACHINE_KEYTAB /tmp/system.keytab\n");
    sb.seed("/tmp/home/.ldaprc", "SASL_MACHINE_KEYTAB /tmp/user.keytab\n");
    sb.run([] {
        ::setenv("HOME", "/tmp/home", 1);
        for (const char* name : {"LDAPNOINIT", "LDAPCONF", "LDAPRC", "LDAPURI", "LDAPSASL_SECPROPS",
                                 "LDAPSASL_MACHINE_CCACHE", "LDAPSASL_MACHINE_KEYTAB"})
            ::unsetenv(name);
        LDAP* ld = lx::init("127.0.0.1", 1);
        ASSERT_NE(ld, nullptr);

        // The global URL list, resolved from the joined host's settings.
        char* uri = nullptr;
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
        ASSERT_NE(uri, nullptr);
        EXPECT_EQ(std::string(uri), "ldap://dc1.example.test:389");  // the library fills in the port
        ldap_memfree(uri);

        for (LDAP* handle : {static_cast<LDAP*>(nullptr), ld}) {
            int level = -1;
            EXPECT_EQ(lx::getOption(handle, lx::OPT_SASL_SSF_LEVEL, &level), LDAP_OPT_SUCCESS);
            EXPECT_EQ(level, 3);
            char* text = nullptr;
            ASSERT_EQ(lx::getOption(handle, lx::OPT_SASL_MACHINE_CCACHE, &text), LDAP_OPT_SUCCESS);
            EXPECT_EQ(std::string(text), "FILE:/tmp/machine.ccache");
            ldap_memfree(text);
            ASSERT_EQ(lx::getOption(handle, lx::OPT_SASL_MACHINE_KEYTAB, &text), LDAP_OPT_SUCCESS);
            EXPECT_EQ(std::string(text), "/tmp/user.keytab");
            ldap_memfree(text);
        }
        lx::unbind(ld);
    });
}

}  // namespace
