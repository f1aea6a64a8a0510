// A value picked out of a search filter or a DN.
#include "binding/ldapbind.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <string>

namespace {

TEST(LdapBindRead, ExtractAttributeValueTable)
{
    struct Row {
        const char* name;
        std::string text;
        const char* value;  // null: code 21
    };
    const Row rows[] = {
        {"cn", "(&(objectClass=user)(CN=Bob))", "Bob"},
        {"name", "displayName=Al)", "Al"},  // the match need not begin a component
        {"ou", "CN=x,OU=Staff,DC=y", "Staff"},
        {"uid", "(&(cn=a)(sn=b))", ""},
        {"cn", "", ""},
        {"cn", "CN=Bob", nullptr},
        {"cn", "(cn=)", nullptr},
        {"cn", "(cn=" + std::string(600, 'z'), nullptr},
    };
    for (const Row& row : rows) {
        if (row.value != nullptr) {
            EXPECT_EQ(extractAttributeValue(row.name, row.text), row.value) << row.text;
            continue;
        }
        try {
            extractAttributeValue(row.name, row.text);
            ADD_FAILURE() << row.text << ": no exception";
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), LDAP_INVALID_SYNTAX);
            const std::string expected = "Missing closing ')' in search filter or ',' in base: " + row.text;
            EXPECT_EQ(e.what(), expected.substr(0, 511)) << row.text;
        }
    }
}

}  // namespace
