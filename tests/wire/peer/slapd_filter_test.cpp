// Filter escaping against a real LDAP server: the lab's slapd must find
// exactly the entry whose value was escaped, and the group whose member is
// an escaped DN.
#include "tests/support/lab.h"
#include "tests/wire/peer/slapd_session.h"
#include "wire/dn.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vexo {
namespace {

const std::string kBase = "dc=ldaplab,dc=test";

// An RFC 4514 DN value for the add: every byte outside [A-Za-z0-9] in hex,
// which any LDAPv3 server accepts.
std::string hexEscapedValue(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters for bytes from 0x80 up: with a signed char, c >> 4 would be
    // negative and index before the start of digits.
    for (const unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            // A comma is 0x2C, so digits[2] and digits[12] give "\2C". In UTF-8 text each byte is
            // escaped by itself.
            out.push_back('\\');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a failed
// search the test goes on with whatever DNs were returned.
std::vector<std::string> searchDNs(test::SlapdSession& session, const std::string& base, const std::string& filter)
{
    int rc = 0;
    auto dns = session.searchDNs(base, LDAP_SCOPE_SUBTREE, filter, &rc);
    EXPECT_EQ(rc, LDAP_SUCCESS) << filter << ": " << ldap_err2string(rc);
    return dns;
}

TEST(SlapdFilters, EscapedValuesAndMemberDNsMatchExactly)
{
    const test::Lab lab = test::Lab::fromEnvironment();
    test::Lab::Service slapd(lab, "slapd");
    test::SlapdSession session(lab, kBase);
    // The process ID gives each run its own OU, so leftovers or a parallel run do not collide with
    // it, and the adds below can treat an existing entry as an error.
    const std::string tag = std::to_string(::getpid());
    const std::string ou = "ou=esc" + tag + "," + kBase;
    ASSERT_EQ(session.add(ou, {{"objectClass", {"organizationalUnit"}}, {"ou", {"esc" + tag}}}), LDAP_SUCCESS);
    // Covers filter specials, a comma, a leading space and a leading "#", which are special only
    // at the start of a DN value, and UTF-8 text.
    const std::vector<std::string> values = {"a*b(c)\\d", "Smith, John", " lead", "#1",
                                             "J\xC3\xB6rg \xC3\x9Cnal", "a*b"};
    std::vector<std::string> dns;
    for (const auto& v : values) {
        dns.push_back("cn=" + hexEscapedValue(v) + "," + ou);
        ASSERT_EQ(session.add(dns.back(), {{"objectClass", {"person"}}, {"cn", {v}}, {"sn", {"x"}}}),
                  LDAP_SUCCESS)
            << v;
    }
    const std::string group = "cn=grp," + ou;
    // The member is "Smith, John", whose DN already holds backslash escapes. The filter further
    // down must escape those backslashes again for slapd to see the same DN.
    ASSERT_EQ(session.add(group, {{"objectClass", {"groupOfNames"}}, {"cn", {"grp"}}, {"member", {dns[1]}}}),
              LDAP_SUCCESS);

    for (size_t i = 0; i < values.size(); ++i) {
        const auto found = searchDNs(session, ou, "(cn=" + escapeFilterValue(values[i]) + ")");
        ASSERT_EQ(found.size(), 1u) << values[i];
    }
    const auto groups = searchDNs(session, ou, "(member=" + escapeDNForFilter(dns[1]) + ")");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], group);
    // The entry for dns[0] exists but is not in the group, so an escaped DN that matched too
    // widely would show up here.
    EXPECT_TRUE(searchDNs(session, ou, "(member=" + escapeDNForFilter(dns[0]) + ")").empty());

    // The group and the people go before the OU that contains them.
    std::vector<std::string> added(dns.rbegin(), dns.rend());
    added.push_back(group);
    added.push_back(ou);
    session.remove(added);
}

}  // namespace
}  // namespace vexo
