// Canonical names through a recording binding: what is asked of the
// directory (base, scope, filter, attributes) and what comes back.
#include "objecthelper/objecthelper.h"
#include "adnames/canonical.h"
#include "wire/dn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo {
namespace {

struct Call {
    std::string op;
    std::string base;
    int scope;
    std::string filter;
    std::vector<std::string> attrs;
};

std::vector<std::string> namesOf(Binding::AttrList attrs)
{
    std::vector<std::string> out;
    for (; attrs != nullptr && *attrs != nullptr; ++attrs)
        out.emplace_back(*attrs);
    return out;
}

class RecordingBinding : public Binding {
public:
    std::vector<Call> calls;
    bool fetchThrows = false;
    bool searchThrows = false;
    std::vector<std::string> found;  // DNs the search returns

    std::string getServer() override { return "dc.example.com"; }
    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool) override
    {
        calls.push_back({"fetch", dn, 0, filter, namesOf(attrs)});
        if (fetchThrows)
            throw LDAPException(__FILE__, __LINE__, "No such object", 32);
        return ADObject(dn);
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope, int, bool,
                        bool) override
    {
        calls.push_back({"search", base, scope, filter, namesOf(attrs)});
        if (searchThrows)
            throw LDAPException(__FILE__, __LINE__, "Server down", -1);
        ADObjectList list;
        for (const auto& dn : found)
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

    std::size_t count(const std::string& op) const
    {
        std::size_t n = 0;
        for (const auto& c : calls)
            n += c.op == op;
        return n;
    }
};

const char* const kAttrs[] = {"cn", "objectSid", nullptr};

TEST(CanonicalNames, ParseTable)
{
    struct Row {
        std::string canonical;
        std::string name;
        std::string domainDN;
    };
    const Row rows[] = {
        {"example.com", "", "DC=example,DC=com"},
        {"example.com/", "", "DC=example,DC=com"},
        {"example.com/Users/x", "x", "DC=example,DC=com"},
        {"example.com/Users/x/", "x", "DC=example,DC=com"},
        {"example.com/Users/a\\/b", "a\\/b", "DC=example,DC=com"},
        {"example.com/a\\/b/", "a\\/b", "DC=example,DC=com"},
        {"/example.com/x", "x", domainToDN("/example.com")},
        {"ex\\/ample.com/x", "x", domainToDN("ex\\/ample.com")},
    };
    for (const Row& r : rows) {
        std::string name = "old";
        std::string dn = "old";
        parseCanonicalName(r.canonical, name, dn);
        EXPECT_EQ(name, r.name) << r.canonical;
        EXPECT_EQ(dn, r.domainDN) << r.canonical;
    }
}

TEST(CanonicalNames, FiltersAndOneFetchOneSearch)
{
    struct Row {
        std::string canonical;
        std::string category;
        std::string filter;
    };
    const Row rows[] = {
        {"example.com/Users/x*y", "Person", "(&(objectCategory=Person)(name=x\\*y))"},
        {"example.com/Users/x*y", "", "(name=x\\*y)"},
        {"example.com/Users/a\\/b", "", "(name=a/b)"},
        {"example.com/Smith, John (x)", "", "(name=Smith, John \\(x\\))"},
    };
    for (const Row& r : rows) {
        RecordingBinding b;
        dnFromCanonical(r.canonical, b, kAttrs, r.category);
        ASSERT_EQ(b.calls.size(), 2u) << r.canonical;
        EXPECT_EQ(b.calls[0].op, "fetch");
        EXPECT_EQ(b.calls[0].base, "DC=example,DC=com");
        EXPECT_EQ(b.calls[0].filter, "(objectclass=*)");
        EXPECT_EQ(b.calls[0].attrs, namesOf(allAttrList()));
        EXPECT_EQ(b.calls[1].op, "search");
        EXPECT_EQ(b.calls[1].base, "");
        EXPECT_EQ(b.calls[1].scope, 2);
        EXPECT_EQ(b.calls[1].filter, r.filter) << r.canonical;
        EXPECT_EQ(b.calls[1].attrs, (std::vector<std::string>{"cn", "objectSid"}));
    }
}

TEST(CanonicalNames, OnlyTheObjectWhoseDnConvertsBackWins)
{
    RecordingBinding b;
    b.found = {"CN=x,OU=Other,DC=example,DC=com", "CN=X,CN=Users,DC=example,DC=com",
               "CN=x,CN=Users,DC=example,DC=com"};
    EXPECT_EQ(dnFromCanonical("example.com/users/x", b, kAttrs, ""), "CN=X,CN=Users,DC=example,DC=com");
    b.found = {"CN=x,OU=Other,DC=example,DC=com"};
    EXPECT_EQ(dnFromCanonical("example.com/Users/x", b, kAttrs, ""), "");
    b.found = {"CN=a/b,OU=Sales,DC=example,DC=com", "CN=a/b,OU=Support,DC=example,DC=com"};
    EXPECT_EQ(dnFromCanonical("example.com/Support/a\\/b", b, kAttrs, ""), "CN=a/b,OU=Support,DC=example,DC=com");
}

TEST(CanonicalNames, DomainAloneAndFailures)
{
    RecordingBinding ok;
    EXPECT_EQ(dnFromCanonical("example.com", ok, kAttrs, ""), "DC=example,DC=com");
    EXPECT_EQ(ok.count("search"), 0u);

    RecordingBinding noDomain;
    noDomain.fetchThrows = true;
    EXPECT_EQ(dnFromCanonical("example.com/Users/x", noDomain, kAttrs, ""), "");
    EXPECT_EQ(dnFromCanonical("example.com", noDomain, kAttrs, ""), "");
    EXPECT_EQ(noDomain.count("fetch"), 2u);
    EXPECT_EQ(noDomain.count("search"), 0u);

    RecordingBinding failing;
    failing.searchThrows = true;
    EXPECT_EQ(dnFromCanonical("example.com/Users/x", failing, kAttrs, ""), "");

    RecordingBinding badEscape;
    EXPECT_EQ(dnFromCanonical("example.com/Users/a\\zz", badEscape, kAttrs, ""), "");
    EXPECT_TRUE(badEscape.calls.empty());
}

TEST(CanonicalNames, DnFromName)
{
    RecordingBinding b;
    EXPECT_EQ(dnFromName("cn=x,ou=y", b, "DC=example,DC=com"), "CN=X,OU=Y,DC=example,DC=com");
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(b.calls[0].base, "CN=X,OU=Y,DC=example,DC=com");
    EXPECT_EQ(b.calls[0].attrs, (std::vector<std::string>{"1.1", "objectCategory"}));
    EXPECT_EQ(dnFromName("cn=x,dc=other,dc=org", b, "DC=example,DC=com"), "CN=X,DC=OTHER,DC=ORG");

    RecordingBinding failing;
    failing.fetchThrows = true;
    EXPECT_EQ(dnFromName("cn=x,ou=y", failing, "DC=example,DC=com"), "");

    RecordingBinding canonical;
    canonical.found = {"CN=x,CN=Users,DC=example,DC=com"};
    EXPECT_EQ(dnFromName("example.com/Users/x", canonical, "DC=ignored"), "CN=x,CN=Users,DC=example,DC=com");
    ASSERT_EQ(canonical.calls.size(), 2u);
    EXPECT_EQ(canonical.calls[1].attrs, (std::vector<std::string>{"1.1", "objectCategory"}));
    EXPECT_EQ(canonical.calls[1].filter, "(name=x)");
}

}  // namespace
}  // namespace vexo
