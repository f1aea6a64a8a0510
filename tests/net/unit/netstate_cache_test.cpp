// The controller cache and the probing helpers that answer from it: no
// network traffic in any of these (every controller is already recorded).
#include "tests/net/fresh_second.h"
#include "tests/support/child.h"
#include "tests/runtime/record_capture.h"
#include "net/netclock.h"
#include "discovery/netstate.h"
#include "discovery/netstate_cacheaccess.h"
#include "runtime/properties.h"
#include "runtime/timequeue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <vector>

namespace vexo {
namespace {

using test::RecordCapture;

DCInfoPtr record(const std::string& name, bool up, time_t age, uint32_t flags = 0x12C, double ping = 0.1,
                 const std::string& address = "10.0.0.1")
{
    auto dc = std::make_shared<DCInfo>();
    dc->name = name;
    dc->up = up;
    dc->pinged = netNow() - age;
    dc->flags = flags;
    dc->pingTime = ping;
    dc->address = address;
    dc->domain = "example.com";
    NetworkState::dcMap[name] = dc;
    return dc;
}

void configure(const std::string& text)
{
    std::istringstream in(text);
    Props().load(in, true);
}

TEST(NetstateCache, LookupIgnoresLetterCaseAndNeverProbesWithoutSync)
{
    test::runInChild([] {
        const DCInfoPtr dc = record("dc1.example.com", true, 0);
        EXPECT_EQ(NetworkState::getDCInfo("DC1.Example.COM", false), dc);
        EXPECT_FALSE(NetworkState::getDCInfo("unknown.example.com", false));
    });
}

TEST(NetstateCache, FreshnessAndBackgroundReload)
{
    test::runInChild([] {
        // The ages below hold through the checks only within one second.
        test::atFreshSecond();
        record("dead61", false, 61);
        record("dead60", false, 60);
        record("up3601", true, 3601);
        EXPECT_TRUE(NetworkState::internalGetDCInfo("dead60", false)) << "an age equal to the limit is fresh";
        EXPECT_FALSE(NetworkState::internalGetDCInfo("dead61", false)) << "expired and no bg-MAIN queue";
        EXPECT_TRUE(NetworkState::internalGetDCInfo("dead61", true)) << "a peek skips the freshness test";

        TimeQueue* queue = getTimeQueue("bg-MAIN", true, 0);
        ASSERT_NE(queue, nullptr);
        EXPECT_TRUE(NetworkState::internalGetDCInfo("up3601", false)) << "expired, reload queued, record answered";
        EXPECT_TRUE(NetworkState::internalGetDCInfo("up3601", false));
        EXPECT_EQ(queue->size(), 1u) << "one reload per controller";
        NetworkState::internalGetDCInfo("up3601", true);
        EXPECT_EQ(queue->size(), 1u) << "a peek queues nothing";
    });
}

TEST(NetstateCache, FlushWaitsForAnOpenGuard)
{
    test::runInChild([] {
        record("dc1", true, 0);
        NetworkState::domainMap["example.com"] = std::make_shared<DomainInfo>();
        {
            CacheAccess busy(false, false);
            NetworkState::flushDC("dc1");
            EXPECT_EQ(NetworkState::dcMap.size(), 1u);
        }
        EXPECT_TRUE(NetworkState::dcMap.empty());
        EXPECT_TRUE(NetworkState::domainMap.empty());
        record("dc2", true, 0);
        NetworkState::flush();
        EXPECT_TRUE(NetworkState::dcMap.empty());
    });
}

SrvEntry entry(const std::string& host, int port = 0)
{
    SrvEntry e;
    e.host = host;
    e.port = port;
    return e;
}

std::string hostsOf(const SrvEntryList& list)
{
    std::string text;
    for (const auto& e : list)
        text += (text.empty() ? "" : " ") + e.host;
    return text;
}

TEST(NetstateCache, FailSortPutsRecentFailuresLast)
{
    test::runInChild([] {
        auto recent = std::make_shared<DCStat>();
        recent->lastFailure = netNow() - 10;
        auto old = std::make_shared<DCStat>();
        old->lastFailure = netNow() - 5000;
        NetworkState::dcStats["recent"] = recent;
        NetworkState::dcStats["old"] = old;
        SrvEntryList list{entry("recent"), entry("old"), entry("never")};
        list.sort(NetworkState::FailSort);
        EXPECT_EQ(hostsOf(list), "old never recent");
    });
}

TEST(NetstateCache, SpeedSortFastestFirst)
{
    test::runInChild([] {
        record("slow", true, 0, 0x12C, 0.5);
        record("fast", true, 0, 0x12C, 0.05);
        record("mid", true, 0, 0x12C, 0.2);
        SrvEntryList list{entry("slow"), entry("unrecorded"), entry("fast"), entry("mid")};
        list.sort(NetworkState::SpeedSort);
        EXPECT_EQ(hostsOf(list), "fast mid slow unrecorded");
    });
}

// The comparison records written so far, without their prefixes.
std::vector<std::string> failSortRecords()
{
    std::vector<std::string> out;
    for (const std::string& r : RecordCapture::take()) {
        const size_t at = r.find("NST:FailSort");
        if (at != std::string::npos)
            out.push_back(r.substr(at));
    }
    return out;
}

// The whole-list sorts give the order, and at TRACE the records, of a list
// sort with the per-pair comparators.
TEST(NetstateCache, WholeListSortsMatchTheComparators)
{
    test::runInChild([] {
        const time_t now = netNow();
        const time_t ages[] = {10, 5000, 20, 3600, 3601, 10};
        for (size_t i = 0; i < std::size(ages); ++i) {
            auto stat = std::make_shared<DCStat>();
            stat->lastFailure = now - ages[i];
            NetworkState::dcStats["f" + std::to_string(i)] = stat;
        }
        record("p0", true, 0, 0x12C, 0.5);
        record("p1", true, 0, 0x12C, 0.05);
        record("p2", true, 0, 0x12C, 0.5);
        record("p3", true, 0, 0x12C, 0.2);
        const SrvEntryList lists[] = {
            {},
            {entry("f0")},
            {entry("f0", 389), entry("never"), entry("f1"), entry("f2"), entry("f3"), entry("f4", 88), entry("f5"),
             entry("p0"), entry("again")},
            {entry("p0"), entry("gone"), entry("p1"), entry("p2"), entry("other"), entry("p3")},
        };
        for (const SrvEntryList& original : lists) {
            SrvEntryList byComparator;
            SrvEntryList whole;
            std::vector<std::string> comparatorRecords;
            std::vector<std::string> wholeRecords;
            // The ages 3600 and 3601 sit on the "recent failure" bound: both
            // sorts must read the same second, so a pair that straddles one
            // is sorted again.
            for (int attempt = 0; attempt < 10; ++attempt) {
                const time_t second = netNow();
                byComparator = original;
                whole = original;
                {
                    RecordCapture capture("network.state", Logger::TRACE);
                    byComparator.sort(NetworkState::FailSort);
                    comparatorRecords = failSortRecords();
                }
                RecordCapture capture("network.state", Logger::TRACE);
                NetworkState::sortByFailure(whole);
                wholeRecords = failSortRecords();
                if (netNow() == second)
                    break;
            }
            EXPECT_EQ(wholeRecords, comparatorRecords);
            EXPECT_EQ(comparatorRecords.empty(), original.size() < 2);
            EXPECT_EQ(hostsOf(whole), hostsOf(byComparator));
            byComparator = original;
            whole = original;
            byComparator.sort(NetworkState::SpeedSort);
            NetworkState::sortBySpeed(whole);
            EXPECT_EQ(hostsOf(whole), hostsOf(byComparator));
        }
    });
}

TEST(NetstateCache, HostPortNamesToAddresses)
{
    test::runInChild([] {
        record("dc1", true, 0, 0x12C, 0.1, "10.0.0.1");
        record("dc2", true, 0, 0x12C, 0.1, "10.0.0.2");
        EXPECT_EQ(HostPortNamesToIPAddrs("dc1:389 dc2"), "10.0.0.1:389 10.0.0.2");
        EXPECT_EQ(HostPortNamesToIPAddrs("dc1:389 dc3"), "10.0.0.1:389");
        EXPECT_EQ(HostPortNamesToIPAddrs("dc1:389 10.9.9.9:88"), "dc1:389 10.9.9.9:88");
    });
}

TEST(NetstateCache, SitesFromTheMapsOverridesAndSettings)
{
    test::runInChild([] {
        configure("kset.site: SavedSite\nkset.subnetsite: SavedSubnet\n"
                  "agentrix.preferred.site.override.test: Forced\n");
        auto child = std::make_shared<DomainInfo>();
        child->forest = "example.com";
        NetworkState::domainMap["child.example.com"] = child;
        NetworkState::siteMap["example.com"] = SiteEntry{"Main", "Lab"};
        EXPECT_EQ(NetworkState::getSite("child.example.com", false), "Main");
        EXPECT_EQ(NetworkState::getSite("override.test", false), "Forced");
        EXPECT_EQ(NetworkState::getSite("nothing.test", false), "");
        EXPECT_EQ(NetworkState::getSite("nothing.test", true), "SavedSite");
        EXPECT_EQ(NetworkState::getSiteForDomain("Child.Example.com"), "Lab");
        EXPECT_EQ(NetworkState::getSiteForDomain("override.test"), "SavedSubnet") << "no override here";
    });
}

TEST(NetstateCache, SniffListAnswersKnownControllersWithoutTraffic)
{
    test::runInChild([] {
        record("dead", false, 0);
        record("good1", true, 0);
        record("good2", true, 0);
        record("readonly", true, 0, 0x2C);
        SrvEntryList list{entry("dead"), entry("readonly"), entry("good1"), entry("good2")};
        NetworkState::SniffList(list, 0x01 | 0x02, SERVICE_LDAP, "example.com");
        EXPECT_EQ(hostsOf(list), "good1 good2") << "writable ones, dead one dropped";

        SrvEntryList first{entry("good1"), entry("good2")};
        NetworkState::SniffList(first, 0, SERVICE_LDAP, "example.com");
        EXPECT_EQ(hostsOf(first), "good1") << "without the all bit the first usable one ends the pass";
    });
}

TEST(NetstateCache, ServerTryLimit)
{
    struct Row {
        const char* limit;
        const char* hosts;
    };
    for (const Row& row : {Row{"2", "h1 h2"}, Row{"0", "h1 h2 h3 h4 h5"}, Row{"5", "h1 h2 h3 h4 h5"},
                           Row{"-1", ""}}) {
        test::runInChild([&] {
            configure(std::string("agentrix.server.try.max: ") + row.limit + "\n");
            SrvEntryList list;
            for (const char* h : {"h1", "h2", "h3", "h4", "h5"}) {
                record(h, true, 0);
                list.push_back(entry(h));
            }
            NetworkState::SniffList(list, 0x01, SERVICE_LDAP, "example.com");
            EXPECT_EQ(hostsOf(list), row.hosts) << row.limit;
        });
    }
}

TEST(NetstateCache, ClearForcedKdcUsesTheKeyAsGiven)
{
    NetworkState::threadContext().forcedKdcs["EXAMPLE.COM"] = "kdc1";
    NetworkState::clearForcedKdc("example.com");
    EXPECT_EQ(NetworkState::threadContext().forcedKdcs.size(), 1u);
    NetworkState::clearForcedKdc("EXAMPLE.COM");
    EXPECT_TRUE(NetworkState::threadContext().forcedKdcs.empty());
}

}  // namespace
}  // namespace vexo
