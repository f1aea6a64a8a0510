// Global catalogs of a domain without "_gc" records: found in the forest's
// configuration partition through the AD binding (here the directory
// double's in-memory directory) and DNS from a dnsmasq that has no such
// records. The cases a real controller cannot show: a listed catalog whose
// ping denies the role, a configuration partition of another name, a
// forest without catalogs, no directory at all. The catalogs read from a
// real controller's partition: tests/net/peer/netstate_directory_peer_test.cpp.
#include "binding/binding.h"
#include "tests/net/dns_scoped_list.h"
#include "tests/net/fake_controller.h"
#include "tests/net/support/memdirectory.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"
#include "discovery/netstate.h"
#include "discovery/netstate_locate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::MemDirectory;
using test::RecordCapture;

constexpr const char* kConfiguration = "CN=Configuration,DC=example,DC=test";

ADObject entry(const std::string& dn, std::vector<std::pair<std::string, std::string>> attributes)
{
    ADObject e(dn);
    for (const auto& [name, value] : attributes)
        e[name].add(value);
    return e;
}

// A server object of a site and its directory-service agent (options 1:
// global catalog).
void addServer(std::vector<ADObject>& entries, const std::string& site, const std::string& name, const char* options)
{
    const std::string server = "CN=" + name + ",CN=Servers,CN=" + site + ",CN=Sites," + kConfiguration;
    entries.push_back(entry(server, {{"objectCategory", std::string("CN=Server,CN=Schema,") + kConfiguration},
                                     {"dNSHostName", name + ".Example.Test"}}));
    entries.push_back(entry("CN=NTDS Settings," + server,
                            {{"objectCategory", std::string("CN=NTDS-DSA,CN=Schema,") + kConfiguration},
                             {"options", options}}));
}

std::vector<ADObject> forestDirectory(const std::string& namingContext, bool withCatalogs = true)
{
    std::vector<ADObject> entries = {entry("", {{"configurationNamingContext", namingContext}}),
                                     entry(kConfiguration, {})};
    addServer(entries, "Default-First-Site-Name", "DC1", withCatalogs ? "1" : "0");
    addServer(entries, "Branch", "DC2", withCatalogs ? "1" : "0");
    addServer(entries, "Branch", "DC3", "0");
    return entries;
}

std::string entriesOf(const SrvEntryList& list)
{
    std::string text;
    for (const SrvEntry& e : list)
        text += (text.empty() ? "" : " ") + e.host + ":" + std::to_string(e.port);
    return text;
}

// The body gets a dnsmasq, not started yet, that knows the domain's LDAP
// records only; it is the configured DNS server. The network state's
// records are captured.
void inForest(const std::string& conf, const std::function<void(test::Dnsmasq&)>& body)
{
    test::Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", "127.0.0.1 localhost\n")
        .seed("/etc/tolvenor/tolvenor.conf", "kset.domain: example.test\n" + conf)
        .seedDir("/var/tolvenor", 0755);
    sb.run([&] {
        test::Dnsmasq dns;
        dns.srvRecord("_ldap._tcp.example.test", "dc1.example.test", 389).localZone("example.test");
        test::ScopedList servers("dns.servers", {dns.address()});
        RecordCapture capture("network.state", Logger::TRACE);
        body(dns);
    });
}

class NetstateGcConfig : public test::MemDirectoryTest {};

// The catalogs get one fast pass; it is widened from 0.1 s so that a busy
// machine's reply servers answer within it (a second pass would ask dc1
// again).
TEST_F(NetstateGcConfig, CatalogsAreProbed)
{
    inForest(test::fakedc::kWideFastSweep, [](test::Dnsmasq& dns) {
        test::FakeControllerSetup first;
        first.name = "dc1.example.test";
        first.flags &= ~test::fakedc::kFlagGc;  // listed as one, but its ping says otherwise
        test::FakeControllerSetup second = first;
        second.name = "dc2.example.test";
        second.flags |= test::fakedc::kFlagGc;
        const test::FakeController dc1(first);
        const test::FakeController dc2(second);
        dns.hostRecord(dc1.name(), {dc1.address()}).hostRecord(dc2.name(), {dc2.address()}).start();
        MemDirectory::installDirectory("example.test", forestDirectory(kConfiguration),
                                       MemDirectory::DOMAIN_SERVICE);
        SrvEntryList list;
        EXPECT_TRUE(GetDomainControllersFromDNS("example.test", SERVICE_GC, 0, list, false));
        EXPECT_EQ(entriesOf(list), "dc2.example.test:3268");
        EXPECT_EQ(RecordCapture::count("O:NST:GetDCsFromDNS: GCFromConfig (sniffed=1) dc2.example.test"), 1u);
        EXPECT_EQ(dc1.pingCount(), 1u);
        EXPECT_EQ(dc2.pingCount(), 1u);
    });
}

TEST_F(NetstateGcConfig, NoConfigurationNamingContext)
{
    inForest("", [](test::Dnsmasq& dns) {
        dns.hostRecord("dc1.example.test", {"127.0.0.41"}).start();
        // The name is compared with its case: this one does not count.
        MemDirectory::installDirectory("example.test", forestDirectory("cn=configuration,DC=example,DC=test"),
                                       MemDirectory::DOMAIN_SERVICE);
        SrvEntryList list;
        GetDomainControllersFromDNS("example.test", SERVICE_GC, 0x004, list, false);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(RecordCapture::count("failed to find Configuration Naming Contextfor domain 'example.test' in "
                                       "site ''. Domain might be mis-configured!!"),
                  1u);
    });
}

TEST_F(NetstateGcConfig, NoGlobalCatalogInTheForest)
{
    inForest("", [](test::Dnsmasq& dns) {
        dns.hostRecord("dc1.example.test", {"127.0.0.41"}).start();
        MemDirectory::installDirectory("example.test", forestDirectory(kConfiguration, false),
                                       MemDirectory::DOMAIN_SERVICE);
        SrvEntryList list;
        GetDomainControllersFromDNS("example.test", SERVICE_GC, 0x004, list, false);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(RecordCapture::count("failed to find any DC with GC service for domain 'example.test' in site ''"),
                  1u);
    });
}

TEST_F(NetstateGcConfig, DirectoryFailuresReachTheCaller)
{
    inForest("", [](test::Dnsmasq& dns) {
        dns.hostRecord("dc1.example.test", {"127.0.0.41"}).start();
        SrvEntryList list;
        try {
            GetDomainControllersFromDNS("example.test", SERVICE_GC, 0x004, list, false);
            ADD_FAILURE() << "no exception";
        } catch (const LDAPException& e) {
            EXPECT_TRUE(isServerUnavailable(&e)) << "no directory answers for the domain";
        }
        // Controllers of the domain are found through their records, without
        // asking the directory.
        SrvEntryList ldap;
        GetDomainControllersFromDNS("example.test", SERVICE_LDAP, 0x004, ldap, false);
        EXPECT_EQ(entriesOf(ldap), "dc1.example.test:389");
    });
}

}  // namespace
}  // namespace vexo
