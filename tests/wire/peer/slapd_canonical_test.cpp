// Canonical names resolved against the lab's slapd through a small binding
// over libldap: two OUs holding an entry of the same name "a/b", and names
// with filter specials, found through the escaped "(name=...)" filter.
#include "tests/support/lab.h"
#include "util/adnames.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <memory>
#include <string>
#include <vector>

namespace vexo {
namespace {

const std::string kSuffix = "dc=ldaplab,dc=test";

struct LdapCloser {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using LdapHandle = std::unique_ptr<LDAP, LdapCloser>;

// fetch: a base search; search: a subtree search, the empty base meaning
// the DIT's suffix. Objects carry their DN only.
class LdapTestBinding : public Binding {
public:
    explicit LdapTestBinding(LDAP* ld) : m_ld(ld) {}

    std::string getServer() override { return "slapd"; }
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool) override
    {
        const auto dns = run(dn, LDAP_SCOPE_BASE, filter, attrs);
        return dns.size() == 1 ? ADObject(dns[0]) : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope, int, bool,
                        bool) override
    {
        ADObjectList list;
        for (const auto& dn : run(base.empty() ? kSuffix : base, scope, filter, attrs))
            list->push_back(ADObject(dn));
        return list;
    }
    ADObjectList children(ADObject, AttrList) override { return ADObjectList(); }
    void add(ADObject) override {}
    void rename(ADObject, const std::string&) override {}
    void update(ADObject, int) override {}
    void remove(ADObject, bool) override {}
    void doPagedSearch(boost::shared_ptr<PagedObjectListImpl>, int) override {}
    void doPagedSearch(PagedObjectListImpl&, int) override {}
    boost::shared_ptr<PagedObjectListImpl> pagedSearch(int, const std::string&, const std::string&, AttrList,
                                                       bool) override
    {
        return {};
    }
    bool isConnected() override { return true; }

private:
    std::vector<std::string> run(const std::string& base, int scope, const std::string& filter, AttrList)
    {
        static const char* noAttrs[] = {"1.1", nullptr};
        LDAPMessage* result = nullptr;
        const int rc = ldap_search_ext_s(m_ld, base.c_str(), scope, filter.c_str(), const_cast<char**>(noAttrs), 0,
                                         nullptr, nullptr, nullptr, 0, &result);
        if (rc != LDAP_SUCCESS) {
            ldap_msgfree(result);
            throw LDAPException(__FILE__, __LINE__, ldap_err2string(rc), rc);
        }
        std::vector<std::string> dns;
        for (LDAPMessage* e = ldap_first_entry(m_ld, result); e != nullptr; e = ldap_next_entry(m_ld, e)) {
            char* dn = ldap_get_dn(m_ld, e);
            dns.emplace_back(dn);
            ldap_memfree(dn);
        }
        ldap_msgfree(result);
        return dns;
    }

    LDAP* m_ld;
};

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
    const int rc = ldap_add_ext_s(ld, dn.c_str(), modPtrs.data(), nullptr, nullptr);
    return rc == LDAP_ALREADY_EXISTS ? LDAP_SUCCESS : rc;
}

TEST(SlapdCanonical, NamesResolveThroughTheEscapedFilter)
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
    ASSERT_EQ(ldap_sasl_bind_s(ld.get(), ("cn=admin," + kSuffix).c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                               nullptr),
              LDAP_SUCCESS);

    const std::string sales = "ou=Sales," + kSuffix;
    const std::string support = "ou=Support," + kSuffix;
    const std::vector<std::string> entries = {"cn=a/b," + sales, "cn=a/b," + support, "cn=x\\2Ay\\28z\\29," + sales,
                                              "cn=Smith\\2C John," + support};
    const std::vector<std::string> cns = {"a/b", "a/b", "x*y(z)", "Smith, John"};
    ASSERT_EQ(addEntry(ld.get(), sales, {{"objectClass", {"organizationalUnit"}}, {"ou", {"Sales"}}}), LDAP_SUCCESS);
    ASSERT_EQ(addEntry(ld.get(), support, {{"objectClass", {"organizationalUnit"}}, {"ou", {"Support"}}}),
              LDAP_SUCCESS);
    for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(addEntry(ld.get(), entries[i], {{"objectClass", {"person"}}, {"cn", {cns[i]}}, {"sn", {"x"}}}),
                  LDAP_SUCCESS)
            << entries[i];

    LdapTestBinding binding(ld.get());
    const char* const attrs[] = {"cn", nullptr};
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales/a\\/b", binding, attrs, ""), "cn=a/b," + sales);
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Support/a\\/b", binding, attrs, ""), "cn=a/b," + support);
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales/x*y(z)", binding, attrs, ""), "cn=x*y(z)," + sales);
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Support/Smith, John", binding, attrs, ""), entries[3]);
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales/Smith, John", binding, attrs, ""), "");
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales", binding, attrs, ""), sales);
    EXPECT_EQ(dnFromCanonical("nowhere.test/Sales/a\\/b", binding, attrs, ""), "");
    EXPECT_EQ(dnFromName("cn=a/b,ou=Sales", binding, kSuffix), "CN=A/B,OU=SALES," + kSuffix);
    EXPECT_EQ(dnFromName("cn=none,ou=Sales", binding, kSuffix), "");

    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        ldap_delete_ext_s(ld.get(), it->c_str(), nullptr, nullptr);
    ldap_delete_ext_s(ld.get(), sales.c_str(), nullptr, nullptr);
    ldap_delete_ext_s(ld.get(), support.c_str(), nullptr, nullptr);
}

}  // namespace
}  // namespace vexo
