// The directory double: installed in front of the bindings' directory
// access for a test's length, and its in-memory reads, scopes, filters,
// unreachable and failing services.
#include "tests/net/support/memdirectory.h"

#include "binding/binding.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <memory>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::MemDirectory;

ADObject objectEntry(const std::string& dn, std::vector<std::pair<std::string, std::string>> attributes)
{
    ADObject e(dn);
    for (const auto& [name, value] : attributes)
        e[name].add(value);
    return e;
}

std::vector<ADObject> sampleDirectory()
{
    return {
        objectEntry("", {{"defaultNamingContext", "DC=example,DC=test"}}),
        objectEntry("DC=example,DC=test", {{"objectClass", "domainDNS"}}),
        objectEntry("CN=Users,DC=example,DC=test", {{"objectClass", "container"}}),
        objectEntry("CN=Ann Lee,CN=Users,DC=example,DC=test",
              {{"objectClass", "user"}, {"sAMAccountName", "ann"}, {"uidNumber", "1500"}, {"description", "a*b"}}),
        objectEntry("CN=Bob,CN=Users,DC=example,DC=test", {{"objectClass", "user"}, {"sAMAccountName", "bob"},
                                                     {"uidNumber", "900"}}),
        objectEntry("CN=partner.test,CN=System,DC=example,DC=test",
              {{"objectCategory", "CN=Trusted-Domain,CN=Schema,CN=Configuration,DC=example,DC=test"},
               {"cn", "partner.test"}}),
    };
}

std::string dnsOf(const ADObjectList& list)
{
    std::string text;
    for (ADObject e : *list) {
        const std::string dn = getStringAttr(e, "_dn", "");
        text += (text.empty() ? "" : "|") + (dn.empty() ? std::string("<root>") : dn);
    }
    return text;
}

// The fixture driven by hand, to see what it leaves installed.
class HandFixture : public test::MemDirectoryTest {
public:
    using MemDirectoryTest::SetUp;
    using MemDirectoryTest::TearDown;

private:
    void TestBody() override {}
};

TEST(MemDirectoryInstall, InFrontOfTheBindingsForTheTestsLength)
{
    DirectoryAccess* const bindings = &directoryAccess();
    HandFixture fixture;
    fixture.SetUp();
    ASSERT_NE(&directoryAccess(), bindings);
    MemDirectory::installDirectory("Example.Test", sampleDirectory(), MemDirectory::DOMAIN_SERVICE);
    const std::unique_ptr<DomainReader> reader =
        directoryAccess().openDomain("example.test", "FILE:/tmp/cache", false, "Site-A");
    ADObject root = reader->fetch("", nullptr, "(objectclass=*)", false);
    ASSERT_TRUE(root);
    EXPECT_EQ(static_cast<std::string>(root["defaultNamingContext"]), "DC=example,DC=test");
    EXPECT_EQ(directoryAccess().parentDN("CN=Ann Lee,CN=Users,DC=example,DC=test"), "CN=Users,DC=example,DC=test")
        << "the rest comes from the bindings";
    EXPECT_EQ(directoryAccess().machineCCacheName(), bindings->machineCCacheName());
    ASSERT_EQ(MemDirectory::openings().size(), 1u);
    EXPECT_EQ(MemDirectory::openings()[0].cacheName, "FILE:/tmp/cache");
    EXPECT_EQ(MemDirectory::openings()[0].site, "Site-A");
    EXPECT_FALSE(MemDirectory::openings()[0].gc);
    EXPECT_EQ(MemDirectory::openings()[0].searchSeconds, -1) << "no time-out set";

    fixture.TearDown();
    EXPECT_EQ(&directoryAccess(), bindings);
    EXPECT_THROW(reader->fetch("", nullptr, "(objectclass=*)", false), LDAPException)
        << "the directories go with the test";
}

class MemDirectoryReads : public test::MemDirectoryTest {
protected:
    void SetUp() override
    {
        MemDirectoryTest::SetUp();
        MemDirectory::installDirectory("Example.Test", sampleDirectory(), MemDirectory::DOMAIN_SERVICE);
    }
    static std::unique_ptr<DomainReader> open(bool gc)
    {
        return directoryAccess().openDomain("example.test", "FILE:/tmp/cache", gc, "");
    }
};

TEST_F(MemDirectoryReads, FetchReadsOneEntry)
{
    const std::unique_ptr<DomainReader> binding = open(false);
    ADObject ann = binding->fetch("cn=ann lee,cn=users,dc=example,dc=test", nullptr, "(objectclass=*)", false);
    ASSERT_TRUE(ann) << "names compare without regard to case";
    EXPECT_EQ(static_cast<std::string>(ann["sAMAccountName"]), "ann");

    const char* const one[] = {"samaccountname", nullptr};
    ADObject reduced = binding->fetch("CN=Ann Lee,CN=Users,DC=example,DC=test", one, "", false);
    EXPECT_TRUE(reduced.attributeExists("sAMAccountName", true));
    EXPECT_FALSE(reduced.attributeExists("uidNumber", true));
    const char* const none[] = {"1.1", nullptr};
    ADObject bare = binding->fetch("CN=Ann Lee,CN=Users,DC=example,DC=test", none, "", false);
    EXPECT_EQ(bare.getDN(), "CN=Ann Lee,CN=Users,DC=example,DC=test");
    EXPECT_FALSE(bare.attributeExists("sAMAccountName", true));

    reduced["sAMAccountName"] = "changed";
    ADObject again = binding->fetch("CN=Ann Lee,CN=Users,DC=example,DC=test", one, "", false);
    EXPECT_EQ(static_cast<std::string>(again["sAMAccountName"]), "ann") << "readers get copies";

    EXPECT_FALSE(binding->fetch("CN=Bob,CN=Users,DC=example,DC=test", nullptr, "(sAMAccountName=ann)", false))
        << "an entry that does not match gives the null handle";
    try {
        binding->fetch("CN=Nobody,DC=example,DC=test", nullptr, "(objectclass=*)", false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_NO_SUCH_OBJECT);
        EXPECT_EQ(std::string(e.what()), "fetch CN=Nobody,DC=example,DC=test : No such object");
        EXPECT_FALSE(isServerUnavailable(&e));
    }
}

struct ScopeRow {
    const char* base;
    int scope;
    const char* expected;
};

TEST_F(MemDirectoryReads, SearchScopes)
{
    const std::unique_ptr<DomainReader> binding = open(false);
    for (const ScopeRow& row : {
             ScopeRow{"CN=Users,DC=example,DC=test", LDAP_SCOPE_BASE, "CN=Users,DC=example,DC=test"},
             ScopeRow{"CN=Users,DC=example,DC=test", LDAP_SCOPE_ONELEVEL,
                      "CN=Ann Lee,CN=Users,DC=example,DC=test|CN=Bob,CN=Users,DC=example,DC=test"},
             ScopeRow{"cn=users,DC=example,DC=test", LDAP_SCOPE_SUBTREE,
                      "CN=Users,DC=example,DC=test|CN=Ann Lee,CN=Users,DC=example,DC=test|"
                      "CN=Bob,CN=Users,DC=example,DC=test"},
             ScopeRow{"", LDAP_SCOPE_BASE, "<root>"},
         }) {
        EXPECT_EQ(dnsOf(binding->search("(objectclass=*)", row.base, nullptr, row.scope, 0, false, false)),
                  row.expected)
            << row.base << " scope " << row.scope;
    }
    EXPECT_EQ(binding->search("(objectclass=*)", "", nullptr, LDAP_SCOPE_SUBTREE, 0, false, false)->size(), 5u)
        << "an empty base: everything but the root entry";
    EXPECT_THROW(binding->search("(objectclass=*)", "CN=Gone,DC=example,DC=test", nullptr, 2, 0, false, false),
                 LDAPNoSuchObjectException);
    try {
        binding->search("(objectClass=user)", "", nullptr, LDAP_SCOPE_SUBTREE, 1, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SIZELIMIT_EXCEEDED);
    }
}

struct FilterRow {
    const char* filter;
    const char* expected;  // accounts, in directory order
};

TEST_F(MemDirectoryReads, SearchFilters)
{
    const std::unique_ptr<DomainReader> binding = open(false);
    for (const FilterRow& row : {
             FilterRow{"(sAMAccountName=ANN)", "ann"},
             FilterRow{"(samaccountname=*)", "ann bob"},
             FilterRow{"(&(objectClass=user)(!(sAMAccountName=bob)))", "ann"},
             FilterRow{"(|(sAMAccountName=bob)(sAMAccountName=ann))", "ann bob"},
             FilterRow{"(uidNumber>=1000)", "ann"},
             FilterRow{"(uidNumber<=1000)", "bob"},
             FilterRow{"(sAMAccountName=a*)", "ann"},
             FilterRow{"(sAMAccountName=*o*)", "bob"},
             FilterRow{"(description=a\\2ab)", "ann"},
             FilterRow{"(&(objectClass=user)(sAMAccountName=nobody))", ""},
         }) {
        std::string accounts;
        const ADObjectList found = binding->search(row.filter, "", nullptr, 2, 0, false, false);
        for (ADObject e : *found)
            accounts += (accounts.empty() ? "" : " ") + static_cast<std::string>(e["sAMAccountName"]);
        EXPECT_EQ(accounts, row.expected) << row.filter;
    }
    EXPECT_EQ(dnsOf(binding->search("(objectCategory=trustedDomain)", "", nullptr, 2, 0, false, false)),
              "CN=partner.test,CN=System,DC=example,DC=test")
        << "the short class name of a category";
    for (const char* bad : {"objectClass=user", "(objectClass=user", "(&)", "(=x)", "(a=\\zz)", "(a=b))"}) {
        try {
            binding->search(bad, "", nullptr, 2, 0, false, false);
            ADD_FAILURE() << bad;
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), LDAP_FILTER_ERROR) << bad;
        }
    }
}

TEST_F(MemDirectoryReads, UnreachableAndFailingServices)
{
    const std::unique_ptr<DomainReader> gc = open(true);
    try {
        gc->search("(objectclass=*)", "", nullptr, 2, 0, false, false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_SERVER_DOWN) << "only the domain's controllers were installed";
        EXPECT_TRUE(isServerUnavailable(&e));
    }
    const std::unique_ptr<DomainReader> other = directoryAccess().openDomain("other.test", "", false, "");
    EXPECT_THROW(other->fetch("", nullptr, "(objectclass=*)", false), LDAPException);

    MemDirectory::installFailure("example.test", LDAP_INSUFFICIENT_ACCESS, MemDirectory::DOMAIN_SERVICE);
    const std::unique_ptr<DomainReader> dc = open(false);
    try {
        dc->fetch("", nullptr, "(objectclass=*)", false);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), LDAP_INSUFFICIENT_ACCESS);
        EXPECT_FALSE(isServerUnavailable(&e));
    }
    MemDirectory::installDirectory("example.test", sampleDirectory(), MemDirectory::GC_SERVICE);
    EXPECT_EQ(gc->search("(objectClass=user)", "", nullptr, 2, 0, false, false)->size(), 2u);
    MemDirectory::removeDirectory("EXAMPLE.test", MemDirectory::GC_SERVICE);
    EXPECT_THROW(gc->search("(objectClass=user)", "", nullptr, 2, 0, false, false), LDAPException);
}

}  // namespace
}  // namespace vexo
