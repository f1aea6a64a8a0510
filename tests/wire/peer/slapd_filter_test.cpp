// Filter escaping against a real LDAP server: the lab's slapd must find
// exactly the entry whose value was escaped, and the group whose member is
// an escaped DN.
#include "tests/support/lab.h"
#include "util/dn.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace vexo {
namespace {

const std::string kBase = "dc=ldaplab,dc=test";

struct LdapCloser {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using LdapHandle = std::unique_ptr<LDAP, LdapCloser>;

// An RFC 4514 DN value for the add: every byte outside [A-Za-z0-9] in hex,
// which any LDAPv3 server accepts.
std::string hexEscapedValue(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('\\');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

int addEntry(LDAP* ld, const std::string& dn, std::vector<std::pair<std::string, std::vector<std::string>>> attrs)
{
    std::vector<std::vector<char*>> values(attrs.size());
    std::vector<LDAPMod> mods(attrs.size());
    std::vector<LDAPMod*> modPtrs;
    for (size_t i = 0; i < attrs.size(); ++i) {
        for (auto& v : attrs[i].second)
            values[i].push_back(v.data());
        values[i].push_back(nullptr);
        mods[i].mod_op = LDAP_MOD_ADD;
        mods[i].mod_type = attrs[i].first.data();
        mods[i].mod_values = values[i].data();
        modPtrs.push_back(&mods[i]);
    }
    modPtrs.push_back(nullptr);
    return ldap_add_ext_s(ld, dn.c_str(), modPtrs.data(), nullptr, nullptr);
}

std::vector<std::string> searchDNs(LDAP* ld, const std::string& base, const std::string& filter)
{
    LDAPMessage* result = nullptr;
    const int rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), nullptr, 0, nullptr,
                                     nullptr, nullptr, 0, &result);
    std::vector<std::string> dns;
    EXPECT_EQ(rc, LDAP_SUCCESS) << filter << ": " << ldap_err2string(rc);
    for (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr; e = ldap_next_entry(ld, e)) {
        char* dn = ldap_get_dn(ld, e);
        dns.emplace_back(dn);
        ldap_memfree(dn);
    }
    ldap_msgfree(result);
    return dns;
}

TEST(SlapdFilters, EscapedValuesAndMemberDNsMatchExactly)
{
    const test::Lab lab = test::Lab::fromEnvironment();
    test::Lab::Service slapd(lab, "slapd");
    LDAP* raw = nullptr;
    ASSERT_EQ(ldap_initialize(&raw, ("ldap://" + lab.slapdIp()).c_str()), LDAP_SUCCESS);
    LdapHandle ld(raw);
    int version = LDAP_VERSION3;
    ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    const Shredder password = test::Lab::readSecret(lab.slapdPasswordFile());
    berval cred{static_cast<ber_len_t>(password.str().size()), const_cast<char*>(password.data())};
    ASSERT_EQ(ldap_sasl_bind_s(ld.get(), ("cn=admin," + kBase).c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                               nullptr),
              LDAP_SUCCESS);

    const std::string tag = std::to_string(::getpid());
    const std::string ou = "ou=esc" + tag + "," + kBase;
    ASSERT_EQ(addEntry(ld.get(), ou, {{"objectClass", {"organizationalUnit"}}, {"ou", {"esc" + tag}}}), LDAP_SUCCESS);
    const std::vector<std::string> values = {"a*b(c)\\d", "Smith, John", " lead", "#1",
                                             "J\xC3\xB6rg \xC3\x9Cnal", "a*b"};
    std::vector<std::string> dns;
    for (const auto& v : values) {
        dns.push_back("cn=" + hexEscapedValue(v) + "," + ou);
        ASSERT_EQ(addEntry(ld.get(), dns.back(), {{"objectClass", {"person"}}, {"cn", {v}}, {"sn", {"x"}}}),
                  LDAP_SUCCESS)
            << v;
    }
    const std::string group = "cn=grp," + ou;
    ASSERT_EQ(addEntry(ld.get(), group, {{"objectClass", {"groupOfNames"}}, {"cn", {"grp"}}, {"member", {dns[1]}}}),
              LDAP_SUCCESS);

    for (size_t i = 0; i < values.size(); ++i) {
        const auto found = searchDNs(ld.get(), ou, "(cn=" + escapeFilterValue(values[i]) + ")");
        ASSERT_EQ(found.size(), 1u) << values[i];
    }
    const auto groups = searchDNs(ld.get(), ou, "(member=" + escapeDNForFilter(dns[1]) + ")");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], group);
    EXPECT_TRUE(searchDNs(ld.get(), ou, "(member=" + escapeDNForFilter(dns[0]) + ")").empty());

    for (auto it = dns.rbegin(); it != dns.rend(); ++it)
        ldap_delete_ext_s(ld.get(), it->c_str(), nullptr, nullptr);
    ldap_delete_ext_s(ld.get(), group.c_str(), nullptr, nullptr);
    ldap_delete_ext_s(ld.get(), ou.c_str(), nullptr, nullptr);
}

}  // namespace
}  // namespace vexo
