// Canonical names resolved against the lab's slapd through a small binding
// over libldap: two OUs holding an entry of the same name "a/b", and names
// with filter specials, found through the escaped "(name=...)" filter.
#include "tests/support/lab.h"
#include "tests/wire/peer/slapd_session.h"
#include "adnames/canonical.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <string>
#include <vector>

namespace vexo {
namespace {

const std::string kSuffix = "dc=ldaplab,dc=test";

// fetch: a base search; search: a subtree search, the empty base meaning
// the DIT's suffix. Objects carry their DN only.
class LdapTestBinding : public Binding {
public:
    // Keeps a reference only, so the session must outlive the binding.
    explicit LdapTestBinding(test::SlapdSession& session) : m_session(session) {}

    std::string getServer() override { return "slapd"; }
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool) override
    {
        // run throws on any LDAP error, a missing base entry included. The null object is
        // therefore returned only when the search succeeds but the filter does not match the
        // entry.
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
    // From here on the interface is stubbed: lookups come back empty and changes do nothing. Code
    // under test that began to use one of these would see an empty directory, not an error.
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
    // The attribute list is unnamed because SlapdSession::searchDNs returns DNs only. Any result
    // code but LDAP_SUCCESS becomes an LDAPException, so callers never mistake a failed search for
    // an empty one.
    std::vector<std::string> run(const std::string& base, int scope, const std::string& filter, AttrList)
    {
        int rc = 0;
        auto dns = m_session.searchDNs(base, scope, filter, &rc);
        if (rc != LDAP_SUCCESS)
            throw LDAPException(__FILE__, __LINE__, ldap_err2string(rc), rc);
        return dns;
    }

    test::SlapdSession& m_session;
};

TEST(SlapdCanonical, NamesResolveThroughTheEscapedFilter)
{
    const test::Lab lab = test::Lab::fromEnvironment();
    test::Lab::Service slapd(lab, "slapd");
    // Declared after the service, so it is destroyed first and unbinds before the Service object
    // goes away.
    test::SlapdSession session(lab, kSuffix);

    const std::string sales = "ou=Sales," + kSuffix;
    const std::string support = "ou=Support," + kSuffix;
    // The DNs carry their special characters as hex pairs: \2A is "*", \28 and \29 are the
    // parentheses, \2C is the comma. cns holds the plain cn value for the same index, and the two
    // lists must stay in step.
    const std::vector<std::string> entries = {"cn=a/b," + sales, "cn=a/b," + support, "cn=x\\2Ay\\28z\\29," + sales,
                                              "cn=Smith\\2C John," + support};
    const std::vector<std::string> cns = {"a/b", "a/b", "x*y(z)", "Smith, John"};
    // The OUs go in before their children, since a server refuses an entry whose parent does not
    // exist. A failed ASSERT returns before the removal at the end, and existingOk lets the next
    // run accept what was left.
    ASSERT_EQ(session.add(sales, {{"objectClass", {"organizationalUnit"}}, {"ou", {"Sales"}}}, true), LDAP_SUCCESS);
    ASSERT_EQ(session.add(support, {{"objectClass", {"organizationalUnit"}}, {"ou", {"Support"}}}, true),
              LDAP_SUCCESS);
    for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(session.add(entries[i], {{"objectClass", {"person"}}, {"cn", {cns[i]}}, {"sn", {"x"}}}, true),
                  LDAP_SUCCESS)
            << entries[i];

    LdapTestBinding binding(session);
    const char* const attrs[] = {"cn", nullptr};
    // In a canonical name the domain comes first and the leaf last, and "\/" is a slash inside a
    // name. Both OUs hold "a/b", so a lookup by name alone would find two entries; the path has to
    // pick the right one.
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales/a\\/b", binding, attrs, ""), "cn=a/b," + sales);
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Support/a\\/b", binding, attrs, ""), "cn=a/b," + support);
    // Added as "x\2Ay\28z\29" but expected with plain characters, because slapd returns DNs in its
    // own spelling. The comma in the next case needs its escape and stays "\2C".
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales/x*y(z)", binding, attrs, ""), "cn=x*y(z)," + sales);
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Support/Smith, John", binding, attrs, ""), entries[3]);
    // This person exists under Support only, so asking under Sales must give an empty string and
    // not the entry from the other OU.
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales/Smith, John", binding, attrs, ""), "");
    EXPECT_EQ(dnFromCanonical("ldaplab.test/Sales", binding, attrs, ""), sales);
    EXPECT_EQ(dnFromCanonical("nowhere.test/Sales/a\\/b", binding, attrs, ""), "");
    // The relative name is expected back in upper case, with the suffix appended exactly as it was
    // passed in.
    EXPECT_EQ(dnFromName("cn=a/b,ou=Sales", binding, kSuffix), "CN=A/B,OU=SALES," + kSuffix);
    EXPECT_EQ(dnFromName("cn=none,ou=Sales", binding, kSuffix), "");

    // Children come first and the two OUs last, because an LDAP server does not delete an entry
    // that still has children.
    std::vector<std::string> added(entries.rbegin(), entries.rend());
    added.push_back(sales);
    added.push_back(support);
    session.remove(added);
}

}  // namespace
}  // namespace vexo
