// Controllers known only as Kerberos KDCs: an MIT realm is recorded without
// any traffic; a domain reached through an outbound-only trust is recorded
// when its controller does not answer the LDAP ping.
#include "agent/adagent.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/sandbox.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "discovery/netstate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vexo {
namespace {

void agentKnows(const char* domain, bool mitRealm)
{
    ADAgent* agent = ADAgent::instance(true);
    agent->started = true;
    agent->domain = "JOINED.TEST";
    ADObject entry;
    entry["cn"].add(domain);
    if (mitRealm)
        entry.setSID(MIT_REALM_PLACEHOLDER_SID);
    else
        entry["trustDirection"].add("2");
    agent->domainInfo->push_back(entry);
}

test::Sandbox hostsSandbox(const std::string& conf = "")
{
    test::Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", "127.0.0.1 localhost\n127.0.0.5 kdc1.realm.test\n127.0.0.6 dc9.corp.partner.com\n")
        .seed("/etc/tolvenor/tolvenor.conf", "dns.servers: 127.0.0.99\n" + conf);
    return sb;
}

TEST(NetstateKdcOnly, MitRealmRecord)
{
    hostsSandbox().run([] {
        agentKnows("REALM.TEST", true);
        const DCInfoPtr dc = NetworkState::SniffDC("kdc1.realm.test", "Realm.Test", 1.0);
        ASSERT_TRUE(dc->up);
        EXPECT_EQ(dc->flags, DCInfo::FLAG_KDC);
        EXPECT_EQ(dc->domain, "realm.test");
        EXPECT_EQ(dc->forest, "realm.test");
        EXPECT_EQ(dc->nbDomain, "REALM.TEST");
        EXPECT_EQ(dc->nbHost, "KDC1");
        EXPECT_EQ(dc->ntVersion, 5u);
        EXPECT_DOUBLE_EQ(dc->pingTime, 10.0);
        EXPECT_EQ(dc->address, "127.0.0.5");
        EXPECT_EQ(dc->blockedServices, 0u) << "no ports probed";
        EXPECT_EQ(NetworkState::dcMap.count("kdc1.realm.test"), 1u);
    });
}

struct OutboundRow {
    const char* conf;
    const char* forest;
};

TEST(NetstateKdcOnly, OutboundTrustRecordWhenThePingFails)
{
    for (const OutboundRow& row : {OutboundRow{"", "partner.com"},
                                   OutboundRow{"agentrix.siteinfo.forest: forest.test\n", "forest.test"}}) {
        hostsSandbox(row.conf).run([&] {
            agentKnows("CORP.PARTNER.COM", false);
            const DCInfoPtr dc = NetworkState::SniffDC("dc9.corp.partner.com", "corp.partner.com", 0.5);
            ASSERT_TRUE(dc->up);
            EXPECT_EQ(dc->flags, DCInfo::FLAG_KDC);
            EXPECT_EQ(dc->forest, row.forest);
            EXPECT_EQ(dc->nbHost, "DC9");
            EXPECT_NE(dc->blockedServices, 0u) << "the ports were probed and nothing listens";
        });
    }
}

TEST(NetstateKdcOnly, UnresolvableControllerIsDownAndNotStored)
{
    test::Sandbox sb;
    sb.privateNetwork().hostname("probehost").seed("/etc/hosts", "127.0.0.1 localhost\n");
    sb.run([] {
        test::Dnsmasq dns;
        dns.localZone("example.test").start();
        std::ofstream("/etc/resolv.conf") << "nameserver " << dns.address() << "\n";
        ::mkdir("/etc/tolvenor", 0755);
        std::ofstream("/etc/tolvenor/tolvenor.conf") << "dns.servers: " << dns.address() << "\n";
        Props(false, true);
        const DCInfoPtr dc = NetworkState::SniffDC("nosuch.example.test", "example.test", 0.2);
        EXPECT_FALSE(dc->up);
        EXPECT_EQ(dc->name, "nosuch.example.test");
        EXPECT_TRUE(NetworkState::dcMap.empty());
    });
}

TEST(NetstateKdcOnly, LookupFailureLeavesTheProbe)
{
    hostsSandbox().run([] {
        EXPECT_THROW(NetworkState::SniffDC("nosuch.example.test", "example.test", 0.2), DNSUnavailableException)
            << "no DNS server answers";
    });
}

}  // namespace
}  // namespace vexo
