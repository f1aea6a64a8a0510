// Service checks over flags, blocked ports, writability and trust kind, and
// the domain and controller block lists.
#include "agent/adagent.h"
#include "tests/support/child.h"
#include "discovery/netstate.h"
#include "discovery/netstate_checks.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace vexo {
namespace {

// Drives the service checks and block lists with tables, one row per case. For the service table,
// makeAgent sets how the agent knows the controller's domain, controller builds a record from flag
// and blocked-port bits, and CheckGoodService is asked about each type from 0 to 6. The two
// blocking tests load a row's settings text into Props and then ask for the verdict. Every row
// runs through its own runInChild call, since the agent and the properties are reached through
// global accessors.
enum Trust { NoAgent, Ordinary, MitRealm, OutboundOnly };

// The agent, made in the test's child, knows the controller's domain as the
// given kind.
void makeAgent(Trust trust)
{
    // Leaving before instance(true) means that no agent is created for these rows.
    if (trust == NoAgent)
        return;
    ADAgent* agent = ADAgent::instance(true);
    agent->started = true;
    agent->domain = "JOINED.TEST";
    ADObject entry;
    // The name is in upper case here but in lower case in controller(), so the trust kind takes
    // effect only if the lookup bridges the difference in case.
    entry["cn"].add("EXAMPLE.COM");
    // The SID alone marks an MIT realm, and the direction value 2 alone marks an outbound-only
    // trust. An Ordinary entry carries neither.
    if (trust == MitRealm)
        entry.setSID(MIT_REALM_PLACEHOLDER_SID);
    if (trust == OutboundOnly)
        entry["trustDirection"].add("2");
    agent->domainInfo->push_back(entry);
}

DCInfo controller(uint32_t flags, uint32_t blocked)
{
    DCInfo dc;
    dc.name = "dc1.example.com";
    dc.domain = "example.com";
    dc.flags = flags;
    dc.blockedServices = blocked;
    return dc;
}

struct Row {
    const char* name;
    Trust trust;
    uint32_t flags;
    uint32_t blocked;
    bool writable;
    // Verdicts for LDAP, GC, KDC, KPASSWD, SMB, NTP, and type 6.
    std::array<bool, 7> good;
};

TEST(NetstateChecks, GoodServiceTable)
{
    // In the flags, 0x04 stands for GC, 0x08 for LDAP, 0x20 for KDC, 0x40 for time and 0x100 for
    // writable, so 0x2C is GC, LDAP and KDC. A blocked bit is 1 shifted by the service type: 0x08
    // is type 3, KPASSWD. For an ordinary domain a blocked KPASSWD spoils every service, while for
    // an MIT realm it spoils KPASSWD alone. The MIT rows also ask for a writable controller
    // without having 0x100, and KDC is still good.
    const Row rows[] = {
        {"GC+LDAP+KDC", Ordinary, 0x2C, 0, false, {true, true, true, true, true, false, false}},
        {"GC+LDAP+KDC, writable asked", Ordinary, 0x2C, 0, true, {false, false, false, false, false, false, false}},
        {"writable DC", Ordinary, 0x12C, 0, true, {true, true, true, true, true, false, false}},
        {"time server", Ordinary, 0x6C, 0, false, {true, true, true, true, true, true, false}},
        {"time server, NTP blocked", Ordinary, 0x6C, 0x20, false, {true, true, true, true, true, false, false}},
        {"kpasswd blocked", Ordinary, 0x2C, 0x08, false, {false, false, false, false, false, false, false}},
        {"no LDAP flag", Ordinary, 0x24, 0, false, {false, true, false, false, false, false, false}},
        {"no LDAP flag, outbound-only", OutboundOnly, 0x24, 0, false, {false, true, true, true, false, false, false}},
        {"no LDAP flag, no agent", NoAgent, 0x24, 0, false, {false, true, false, false, false, false, false}},
        {"LDAP port blocked, outbound", OutboundOnly, 0x2C, 0x01, false, {false, true, true, true, true, false, false}},
        {"LDAP port blocked", Ordinary, 0x2C, 0x01, false, {false, true, false, false, false, false, false}},
        {"MIT realm KDC record", MitRealm, 0x20, 0, true, {false, false, true, true, false, false, false}},
        {"MIT realm, kpasswd blocked", MitRealm, 0x20, 0x08, false, {false, false, true, false, false, false, false}},
        {"SMB port blocked", Ordinary, 0x2C, 0x10, false, {true, true, true, true, false, false, false}},
    };
    for (const auto& row : rows) {
        test::runInChild([&] {
            makeAgent(row.trust);
            const DCInfo dc = controller(row.flags, row.blocked);
            // The type doubles as the index into good, so the columns must stay in the order of
            // the service numbers.
            for (int type = 0; type < 7; ++type)
                EXPECT_EQ(CheckGoodService(type, dc, row.writable), row.good[type]) << row.name << " type " << type;
        });
    }
    // A null record is answered with false and is not dereferenced.
    EXPECT_FALSE(CheckGoodService(SERVICE_LDAP, DCInfoPtr(), false));
    // Type 6 has no port bit, so the port check passes even with all 32 bits blocked, whereas the
    // full service check refuses type 6 in every row above.
    EXPECT_TRUE(CheckServicePort(6, controller(0, 0xFFFFFFFF)));
}

struct BlockRow {
    const char* conf;
    const char* domain;
    bool blocked;
};

TEST(NetstateChecks, DomainBlocking)
{
    // The fourth and fifth rows belong together: once agentrix.excluded.domains is set, the
    // ldap.trust list is no longer consulted, so the partner domain is let through. The last row
    // shows that the joined domain stays open even when "*" excludes everything. Patterns match
    // without regard to case.
    const BlockRow rows[] = {
        {"", "any.test", false},
        {"agentrix.ldap.trust.local.domain.only: true\nkset.domain: joined.test\n", "JOINED.TEST", false},
        {"agentrix.ldap.trust.local.domain.only: true\nkset.domain: joined.test\n", "other.test", true},
        {"agentrix.ldap.trust.excluded.domains: *.partner.com\n", "Sales.Partner.COM", true},
        {"agentrix.excluded.domains: x.test\nagentrix.ldap.trust.excluded.domains: *.partner.com\n",
         "Sales.Partner.COM", false},
        {"agentrix.included.domains: a.test, b.*\n", "b.example", false},
        {"agentrix.included.domains: a.test\n", "c.test", true},
        {"agentrix.excluded.domains: *\nkset.domain: joined.test\n", "joined.test", false},
    };
    for (const auto& row : rows) {
        test::runInChild([&] {
            std::istringstream conf(row.conf);
            Props().load(conf, true);
            EXPECT_EQ(NetworkState::isDomainBlocked(row.domain), row.blocked) << row.conf << row.domain;
        });
    }
}

TEST(NetstateChecks, ControllerBlocking)
{
    struct Row {
        const char* conf;
        const char* dc;
        bool gc;
        bool blocked;
    };
    // A dns.dc or dns.gc setting for the domain names the permitted controllers, and others are
    // blocked. The gc argument selects which of the two keys counts, so a dns.gc entry blocks dc1
    // only when a global catalog is asked for.
    const Row rows[] = {
        {"", "dc1.example.com", false, false},
        {"dns.block: DC9.*\n", "dc9.example.com", false, true},
        {"dns.dc.example.com: dc2.example.com\n", "dc1.example.com", false, true},
        {"dns.dc.example.com: DC1.example.com\n", "dc1.Example.com", false, false},
        {"dns.gc.example.com: gc1.example.com\n", "dc1.example.com", true, true},
        {"dns.gc.example.com: gc1.example.com\n", "dc1.example.com", false, false},
    };
    for (const auto& row : rows) {
        test::runInChild([&] {
            std::istringstream conf(row.conf);
            Props().load(conf, true);
            // The domain is passed in mixed case on purpose: the setting keys are written in lower
            // case and must still be found.
            EXPECT_EQ(isDCBlocked(row.dc, "Example.COM", row.gc), row.blocked) << row.conf;
        });
    }
}

}  // namespace
}  // namespace vexo
