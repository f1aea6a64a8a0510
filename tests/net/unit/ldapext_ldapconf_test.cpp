// Our keys of the library configuration files: what a file's text yields.
#include "binding/ldapext/ldapconf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

Settings parsed(const std::string& text)
{
    Settings out;
    for (const auto& s : lx::detail::parseLdapConf(text))
        out.emplace_back(s.key, s.value);
    return out;
}

TEST(LdapextLdapConf, FileText)
{
    struct Case {
        const char* text;
        Settings expected;
    };
    const Case cases[] = {
        {"URI ldap://\n", {{"URI", "ldap://"}}},
        {"  uri \t ldap://dc1.example.test ldap://dc2.example.test  \r\n",
         {{"URI", "ldap://dc1.example.test ldap://dc2.example.test"}}},
        {"sasl_machine_keytab\t/etc/k.keytab", {{"SASL_MACHINE_KEYTAB", "/etc/k.keytab"}}},
        {"SASL_SECPROPS GSSAPI_CRED_CACHE_NAME=FILE:/tmp/a b,ssflevel=required\n",
         {{"SASL_SECPROPS", "GSSAPI_CRED_CACHE_NAME=FILE:/tmp/a b,ssflevel=required"}}},
        // Comments, stock keys, keys without a value and look-alikes are not ours.
        {"# URI ldap://x\nBASE dc=example,dc=test\nURI\nURI   \nURIS ldap://y\nSASL_MACHINE_CCACHEX z\n", {}},
        // Every occurrence, in order: the last one wins when applied.
        {"SASL_MACHINE_CCACHE FILE:/a\n\nSASL_MACHINE_CCACHE FILE:/b\n",
         {{"SASL_MACHINE_CCACHE", "FILE:/a"}, {"SASL_MACHINE_CCACHE", "FILE:/b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

}  // namespace
