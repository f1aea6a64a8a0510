// The URL resolver over seeded settings files and a dnsmasq that the
// sandbox's resolv.conf names: what each URL becomes, and how many SRV
// queries it cost.
#include "binding/ldapext/ldapext.h"
#include "binding/ldapext/urlresolve.h"

#include "tests/support/dnsmasq.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <fstream>
#include <string>

namespace {

using vexo::test::Dnsmasq;

// SRV queries in dnsmasq's log, of names that contain `part`.
std::size_t srvQueries(const Dnsmasq& dns, const std::string& part = "")
{
    std::size_t count = 0;
    const std::string log = dns.log();
    for (std::size_t at = log.find("query[SRV] "); at != std::string::npos; at = log.find("query[SRV] ", at + 1)) {
        const std::size_t end = log.find(' ', at + 11);
        if (log.substr(at + 11, end - at - 11).find(part) != std::string::npos)
            ++count;
    }
    return count;
}

void useResolver(const Dnsmasq& dns)
{
    std::ofstream("/etc/resolv.conf", std::ios::trunc)
        << "nameserver " << dns.address() << "\noptions attempts:1 timeout:2\n";
}

std::string resolved(const char* url, int expected = 0)
{
    std::string out;
    EXPECT_EQ(lx::detail::tolvenor_url_parse(url, &out), expected) << url;
    return out;
}

TEST(LdapextUrlResolveSandbox, JoinedHostUsesItsSettingsWithoutDns)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.seed("/var/tolvenor/kset.domain", "example.test");
    sb.seed("/var/tolvenor/kset.domaincontroller", "dc1.example.test");
    sb.seed("/var/tolvenor/kset.forest", "example.test");
    sb.seed("/var/tolvenor/kset.globalcatalog", "gc1.example.test");
    sb.seed("/var/tolvenor/kset.dc.example.test", "LDAP:dc2.example.test,10.0.0.2\nKDC:dc3.example.test,10.0.0.3\n");
    sb.run([] {
        Dnsmasq dns;
        dns.localZone("example.test").start();
        useResolver(dns);

        EXPECT_EQ(resolved("ldap://"), "ldap://dc1.example.test");
        EXPECT_EQ(resolved("LDAP://"), "LDAP://dc1.example.test");
        EXPECT_EQ(resolved("GC://"), "GC://gc1.example.test");
        EXPECT_EQ(resolved("ldap://example.test:636/dc=example,dc=test"), "ldap://dc1.example.test");
        EXPECT_EQ(resolved("gc://EXAMPLE.TEST:3268"), "gc://gc1.example.test");

        std::string list;
        const std::pair<const char*, bool> lookups[] = {
            {"example.test", false}, {"EXAMPLE.TEST", false}, {"example.test", true}};
        for (const auto& [domain, gc] : lookups) {
            EXPECT_EQ(lx::detail::ldap_site_domain2hostlist(domain, "Site1", gc, 1, &list), 0);
            EXPECT_EQ(list, gc ? "dc2.example.test:3268" : "dc2.example.test:389") << domain;
        }
        EXPECT_EQ(lx::detail::ldap_domain2hostlist("example.test", &list), 0);
        EXPECT_EQ(list, "dc2.example.test:389");
        EXPECT_EQ(srvQueries(dns), 0u);

        // The handle: "gc" becomes "ldap" on 3268 and the handle says so.
        LDAP* ld = lx::initialize("gc://");
        ASSERT_NE(ld, nullptr);
        char* uri = nullptr;
        ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
        EXPECT_STREQ(uri, "ldap://gc1.example.test:3268");
        ldap_memfree(uri);
        int port = 0;
        EXPECT_EQ(lx::getOption(ld, lx::OPT_DEFAULT_PORT, &port), LDAP_OPT_SUCCESS);
        EXPECT_EQ(port, 3268);
        EXPECT_EQ(lx::setOption(ld, LDAP_OPT_URI, "ldap://"), LDAP_OPT_SUCCESS);
        ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
        EXPECT_STREQ(uri, "ldap://dc1.example.test:389");  // the library fills in the port
        ldap_memfree(uri);
        lx::unbind(ld);
    });
}

TEST(LdapextUrlResolveSandbox, HostThatIsNotJoined)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.run([] {
        Dnsmasq dns;
        dns.localZone("example.test").start();
        useResolver(dns);
        for (const char* bare : {"ldap://", "gc://", "cldap://"})
            EXPECT_EQ(resolved(bare, 5), "") << bare;
        LDAP* ld = lx::initialize("ldap://127.0.0.1:1");
        ASSERT_NE(ld, nullptr);
        EXPECT_EQ(lx::setOption(ld, LDAP_OPT_URI, "ldap://"), LDAP_PARAM_ERROR);
        char* uri = nullptr;
        ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
        EXPECT_STREQ(uri, "ldap://127.0.0.1:1");
        ldap_memfree(uri);
        lx::unbind(ld);
        EXPECT_EQ(lx::initialize("ldap://"), nullptr);
        // Neither a bare scheme nor a domain: one SRV query that finds nothing.
        EXPECT_EQ(resolved("ldap:///"), "ldap:///");
        EXPECT_EQ(resolved("ldap://server.example.test:1389/dc=x"), "ldap://server.example.test:1389/dc=x");
        EXPECT_EQ(srvQueries(dns, "server.example.test"), 1u);
        EXPECT_EQ(srvQueries(dns, "127.0.0.1"), 1u);
        EXPECT_EQ(resolved("ldap://[::1", LDAP_URL_ERR_BADURL), "");
    });
}

TEST(LdapextUrlResolveSandbox, SiteListThenDomainList)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork();
    sb.seed("/var/tolvenor/kset.domain", "example.test");
    sb.seed("/var/tolvenor/kset.site", "Site1");
    sb.run([] {
        Dnsmasq dns;
        dns.localZone("example.test")
            .srvRecord("_ldap._tcp.Site1._sites.example.test", "dc1.example.test", 389)
            .srvRecord("_ldap._tcp.example.test", "dc2.example.test", 389, 1)
            .srvRecord("_ldap._tcp.example.test", "dc1.example.test", 389, 0)
            .srvRecord("_ldap._tcp.zero.test", "dc9.zero.test", 0)
            .start();
        useResolver(dns);
        EXPECT_EQ(resolved("ldap://"),
                  "ldap://dc1.example.test:389 ldap://dc1.example.test:389 ldap://dc2.example.test:389");
        EXPECT_EQ(srvQueries(dns), 2u);
        std::string list = "kept";
        EXPECT_EQ(lx::detail::ldap_site_domain2hostlist("zero.test", nullptr, false, 1, &list), 52);
        EXPECT_EQ(list, "kept");
    });
}

}  // namespace
