// Controller selection over configured service lists ("dns.dc.<domain>") and
// controllers already recorded as up: no network traffic, real settings
// files in the sandbox.
#include "agent/adagent.h"
#include "tests/support/sandbox.h"
#include "runtime/error_util.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_locate.h"
#include "runtime/setting.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vexo {
namespace {

const char* const kHosts = "127.0.0.1 localhost\n127.0.0.11 dc1.example.test\n127.0.0.12 dc2.example.test\n"
                           "127.0.0.13 other.trusted.test\n";

test::Sandbox selectSandbox(const std::string& conf = "")
{
    test::Sandbox sb;
    sb.privateNetwork()
        .seed("/etc/hosts", kHosts)
        .seed("/etc/tolvenor/tolvenor.conf",
              "dns.servers: 127.0.0.99\nkset.domain: example.test\nkset.forest: example.test\n"
              "dns.dc.example.test: dc1.example.test dc2.example.test\n"
              "dns.gc.example.test: dc1.example.test\n" +
                  conf)
        .seedDir("/var/tolvenor", 0755);
    return sb;
}

void known(const std::string& name, uint32_t flags, const std::string& domain = "example.test")
{
    auto dc = std::make_shared<DCInfo>();
    dc->name = name;
    dc->up = true;
    dc->pinged = netNow();
    dc->flags = flags;
    dc->domain = domain;
    dc->forest = "example.test";
    dc->nbDomain = "example";
    NetworkState::dcMap[name] = dc;
}

std::string srvHosts(const SrvEntryList& list)
{
    std::string text;
    for (const auto& e : list)
        text += (text.empty() ? "" : " ") + e.host;
    return text;
}

std::string savedFile(const std::string& name)
{
    std::ifstream in("/var/tolvenor/kset." + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(NetstateSelect, PlainAllAndUnprobedCalls)
{
    selectSandbox().run([] {
        known("dc1.example.test", 0x1FC);
        known("dc2.example.test", 0x2C);
        SrvEntryList one;
        NetworkState::getDCsForDomain("Example.TEST", SERVICE_LDAP, one, 0, false);
        EXPECT_EQ(srvHosts(one), "dc1.example.test");
        const auto domains = NetworkState::getDomainMap();
        ASSERT_EQ(domains.count("example.test"), 1u);
        EXPECT_EQ(domains.at("example.test")->ldap->name, "dc1.example.test");
        EXPECT_FALSE(domains.at("example.test")->dead);
        EXPECT_EQ(savedFile("dc.example.test"),
                  "LDAP:dc1.example.test,dc1.example.test\nGC:dc1.example.test,dc1.example.test\n"
                  "KDC:dc1.example.test,dc1.example.test\nKPASSWD:dc1.example.test,dc1.example.test\n"
                  "SMB:dc1.example.test,dc1.example.test\nNTP:dc1.example.test,dc1.example.test");
        EXPECT_EQ(savedFile("domaincontroller"), "dc1.example.test");

        SrvEntryList all;
        NetworkState::getDCsForDomain("example.test", SERVICE_LDAP, all, 0x001 | 0x010, false);
        EXPECT_EQ(srvHosts(all), "dc1.example.test dc2.example.test");
    });
    selectSandbox().run([] {
        known("dc1.example.test", 0x1FC);
        SrvEntryList unprobed;
        NetworkState::getDCsForDomain("example.test", SERVICE_LDAP, unprobed, 0x004, false);
        EXPECT_EQ(srvHosts(unprobed), "dc1.example.test");
        EXPECT_TRUE(NetworkState::getDomainMap().empty()) << "no recording without probing";
        EXPECT_EQ(savedFile("dc.example.test"), "");
    });
}

TEST(NetstateSelect, ServiceTypeAndMitRealmRefusals)
{
    selectSandbox().run([] {
        SrvEntryList list;
        try {
            NetworkState::getDCsForDomain("example.test", 6, list, 0, false);
            ADD_FAILURE() << "no exception";
        } catch (const VEXOException& e) {
            EXPECT_EQ(e.rc(), 1008);
        }
        ADAgent* agent = ADAgent::instance(true);
        agent->started = true;
        ADObject realm;
        realm["cn"].add("REALM.TEST");
        realm.setSID(MIT_REALM_PLACEHOLDER_SID);
        agent->domainInfo->push_back(realm);
        try {
            NetworkState::getDCsForDomain("realm.test", SERVICE_LDAP, list, 0, false);
            ADD_FAILURE() << "no exception";
        } catch (const VEXOException& e) {
            EXPECT_EQ(e.rc(), 1034);
            EXPECT_STREQ(e.what(), "There is no directory service for MIT realm: realm.test");
        }
        EXPECT_EQ(NetworkState::getDCForDomain("realm.test", SERVICE_LDAP, false, "fallback", false), "fallback");
    });
}

TEST(NetstateSelect, ControllerOfAnotherDomainIsReturnedNotSaved)
{
    selectSandbox("dns.dc.trusted.test: other.trusted.test\n").run([] {
        known("other.trusted.test", 0x1FC, "elsewhere.test");
        SrvEntryList list;
        NetworkState::getDCsForDomain("trusted.test", SERVICE_LDAP, list, 0, false);
        EXPECT_EQ(srvHosts(list), "other.trusted.test");
        EXPECT_EQ(savedFile("dc.trusted.test"), "");
    });
}

TEST(NetstateSelect, BlockedDomainGivesNoneAndStaysAlive)
{
    selectSandbox("agentrix.excluded.domains: blocked.test\n").run([] {
        SrvEntryList list;
        NetworkState::getDCsForDomain("blocked.test", SERVICE_LDAP, list, 0, false);
        EXPECT_TRUE(list.empty());
        const auto domains = NetworkState::getDomainMap();
        ASSERT_EQ(domains.count("blocked.test"), 1u) << "the record is made";
        EXPECT_FALSE(domains.at("blocked.test")->dead) << "nothing was probed";
    });
}

TEST(NetstateSelect, ForcedKdcOneEntryPerDomain)
{
    NetworkState::setForcedKdc("example.test", "kdc1");
    NetworkState::setForcedKdc("EXAMPLE.TEST", "kdc2");
    EXPECT_EQ(NetworkState::threadContext().forcedKdcs.size(), 1u);
    EXPECT_EQ(NetworkState::getForcedKdc("example.test"), "kdc2");
    NetworkState::clearForcedKdcs();
}

TEST(NetstateSelect, SrvOrderIsUnsigned)
{
    SrvEntryList list;
    for (auto [p, w] : {std::pair<uint16_t, uint16_t>{10, 5}, {0, 10}, {0, 50}, {40000, 1}}) {
        SrvEntry e;
        e.host = "h" + std::to_string(p) + "-" + std::to_string(w);
        e.priority = p;
        e.weight = w;
        list.push_back(e);
    }
    sortSrvEntries(list);
    EXPECT_EQ(srvHosts(list), "h0-50 h0-10 h10-5 h40000-1");
    SrvEntryList merged = list;
    SrvEntry same = list.front();
    SrvEntry upper = list.front();
    upper.host = "H0-50";
    mergeSrvEntries(merged, {same, upper});
    EXPECT_EQ(srvHosts(merged), "h0-50 h0-10 h10-5 h40000-1 H0-50");
}

}  // namespace
}  // namespace vexo

namespace vexo {
namespace {

DomainInfoPtr staleDomain(const std::string& name)
{
    auto info = std::make_shared<DomainInfo>();
    info->name = name;
    info->swept = netNow() - 4000;
    NetworkState::domainMap[name] = info;
    return info;
}

TEST(NetstateRefresh, StaleDomainIsSearchedAgainAndOldRecordsPurged)
{
    selectSandbox("dc.deep.sweep.pattern: 0.2\n").run([] {
        const DomainInfoPtr info = staleDomain("example.test");
        auto old = std::make_shared<DCInfo>();
        old->name = "gone.example.test";
        old->up = true;
        old->pinged = netNow() - 4000;
        NetworkState::dcMap[old->name] = old;
        NetworkState::refresh();
        const DomainInfoPtr after = NetworkState::getDomainMap().at("example.test");
        EXPECT_GE(after->swept, netNow() - 5) << "searched again with a new sweep time";
        EXPECT_TRUE(after->dead) << "nothing answers in the sandbox";
        EXPECT_EQ(NetworkState::dcMap.count("gone.example.test"), 0u) << "purged";
    });
}

TEST(NetstateRefresh, ShuttingDownAgentStopsTheWalk)
{
    selectSandbox().run([] {
        ADAgent::instance(true)->shutdown();
        const DomainInfoPtr info = staleDomain("example.test");
        const time_t before = info->swept;
        NetworkState::refresh();
        EXPECT_EQ(NetworkState::getDomainMap().at("example.test")->swept, before);
    });
}

}  // namespace
}  // namespace vexo
