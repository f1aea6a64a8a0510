// SRV and PTR lookups through the server list, service locations
// (PropLookup) and the search-domain step, against dnsmasq in a private
// network; the wire is read back with tshark.
#include "../dnslist_env.h"

#include "net/findsrv.h"
#include "tests/support/dnsmasq.h"
#include "tests/runtime/record_capture.h"
#include "net/dnscache.h"
#include "net/dnslookup.h"
#include "net/dnswrap_lookup.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

using namespace vexo;
using namespace vexo::test::dnslist;
using vexo::test::Dnsmasq;
using vexo::test::RecordCapture;

namespace {

const char SERVICE[] = "_ldap._tcp.corp.test";

bool cacheHolds(const std::string& line)
{
    return DumpDnsCache().find(line) != std::string::npos;
}

}  // namespace

TEST(SrvThroughServers, PriorityAbove32767StaysUnsigned)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.hostRecord("dc1.corp.test", {"127.0.9.1"})
            .srvRecord(SERVICE, "DC1.corp.test", 389, 40000, 65000)
            .srvRecord(SERVICE, "dc2.corp.test", 389, 10, 5)
            .start();
        SrvEntryList entries;
        ASSERT_EQ(PropLookup(SERVICE, entries), 1);
        ASSERT_EQ(entries.size(), 2u);
        bool sawHigh = false;
        for (const SrvEntry& entry : entries) {
            EXPECT_EQ(entry.port, 389);
            EXPECT_TRUE(entry.extra.empty());
            if (entry.host == "dc1.corp.test") {
                EXPECT_EQ(entry.priority, 40000);
                EXPECT_EQ(entry.weight, 65000);
                sawHigh = true;
            }
        }
        EXPECT_TRUE(sawHigh);

        // A second lookup is answered from the cache.
        Capture capture("port 53");
        SrvEntryList again;
        EXPECT_EQ(PropLookup(SERVICE, again), 1);
        EXPECT_EQ(again.size(), 2u);
        EXPECT_EQ(packetsSeen(capture), 0u);
        EXPECT_EQ(dnsState().counters.cacheHits.load(), 1u);
    });
}

TEST(SrvThroughServers, EmptyRecordsAskTheSameServerTwice)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.localZone("corp.test").line(std::string("txt-record=") + SERVICE + ",x").start();
        FindGoodDnsServer(false);
        Capture capture("port 53");
        SrvRecordList records;
        EXPECT_EQ(srvLookupThroughServers(SERVICE, records, true), -1);
        std::vector<Query> queries = queriesFor(capture, SERVICE);
        ASSERT_EQ(queries.size(), 4u);
        EXPECT_FALSE(queries[0].tcp);
        EXPECT_FALSE(queries[1].tcp);
        EXPECT_TRUE(queries[2].tcp);
        EXPECT_TRUE(queries[3].tcp);
        for (const Query& q : queries)
            EXPECT_EQ(q.type, "33");
        // The negative answer is cached and answers the next lookup.
        EXPECT_TRUE(cacheHolds(std::string(" S") + SERVICE + "=>\n"));
        Capture again("port 53");
        EXPECT_EQ(srvLookupThroughServers(SERVICE, records, true), 1);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(packetsSeen(again), 0u);
    });
}

TEST(SrvThroughServers, TruncatedReplyRetriedOverTcp)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        for (int i = 0; i < 40; ++i)
            three.srvRecord(SERVICE, "controller-with-a-long-name-" + std::to_string(i) + ".corp.test", 389, i, 1);
        three.start();
        FindGoodDnsServer(false);
        Capture capture("port 53");
        SrvRecordList records;
        EXPECT_EQ(srvLookupThroughServers(SERVICE, records, false), 1);
        EXPECT_EQ(records.size(), 40u);
        std::vector<Query> queries = queriesFor(capture, SERVICE);
        ASSERT_EQ(queries.size(), 2u);
        EXPECT_FALSE(queries[0].tcp);
        EXPECT_TRUE(queries[1].tcp);
        EXPECT_EQ(serverInfo("127.0.0.3")->udpTruncations, 1u);
    });
}

TEST(SrvThroughServers, ConfiguredServersAndBlockList)
{
    netSandbox("dns.servers: 127.0.0.3\n"
               "dns.dc.corp.test: nosuch.corp.test dc1.corp.test\n"
               "dns.block: DC2*\n")
        .run([] {
            Dnsmasq three("127.0.0.3");
            three.localZone("corp.test")
                .hostRecord("dc1.corp.test", {"127.0.9.1"})
                .srvRecord("_gc._tcp.corp.test", "dc1.corp.test", 3268)
                .srvRecord("_gc._tcp.corp.test", "dc2.corp.test", 3268)
                .srvRecord("_kerberos._tcp.other.test", "dc2.corp.test", 88)
                .start();
            Props();  // loaded first: loading resets the log levels
            RecordCapture records("dns.findsrv");
            SrvEntryList entries;
            Capture capture("port 53");
            EXPECT_EQ(PropLookup("_ldap._tcp.Corp.Test", entries), 0);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries.front().host, "dc1.corp.test");
            EXPECT_EQ(entries.front().port, 389);
            EXPECT_EQ(entries.front().priority, 0);
            EXPECT_EQ(entries.front().weight, 0);
            EXPECT_EQ(RecordCapture::count("Return lookup dc1.corp.test:389  from prop file"), 1u);
            // No SRV question went out.
            for (const Query& q : queriesSeen(capture))
                EXPECT_NE(q.type, "33");

            SrvEntryList gc;
            EXPECT_EQ(PropLookup("_gc._tcp.corp.test", gc), 1);
            ASSERT_EQ(gc.size(), 1u);
            EXPECT_EQ(gc.front().host, "dc1.corp.test");
            SrvEntryList blocked;
            EXPECT_EQ(PropLookup("_kerberos._tcp.other.test", blocked), -1);
            EXPECT_TRUE(blocked.empty());
            EXPECT_EQ(RecordCapture::count("FindSrvFromDns(0): _kerberos._tcp.other.test"), 1u);
        });
}

TEST(PtrThroughServers, FirstReplyDecidesEvenWithoutName)
{
    netSandbox("dns.servers: 127.0.0.1 127.0.0.3\n").run([] {
        Dnsmasq one("127.0.0.1"), three("127.0.0.3");
        one.localZone("127.in-addr.arpa").start();
        three.hostRecord("fs9.corp.test", {"127.9.9.9"}).start();
        FindGoodDnsServer(false);
        Capture capture("port 53");
        EXPECT_EQ(ptrLookupThroughServers("127.9.9.9", true), nullptr);
        std::vector<Query> queries = queriesFor(capture, "9.9.9.127.in-addr.arpa");
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].server, "127.0.0.1");
        EXPECT_EQ(queries[0].type, "12");
        SrvEntryList entries;
        EXPECT_EQ(FindPtrFromDns("127.9.9.9", entries), -1);
        EXPECT_TRUE(entries.empty());
    });
}

TEST(PtrThroughServers, NameOfAnAddress)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.hostRecord("FS9.corp.test", {"127.9.9.9"}).start();
        SrvEntryList entries;
        EXPECT_EQ(FindPtrFromDns("127.9.9.9", entries), 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.front().host, "fs9.corp.test");
        EXPECT_EQ(entries.front().port, 0);
        EXPECT_TRUE(cacheHolds(" R127.9.9.9=>"));
    });
}

TEST(SearchDomains, ConfiguredListInOrderCachedUnderBothNames)
{
    netSandbox("dns.servers: 127.0.0.3\ndns.search: nosuch.test corp.test\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.localZone("nosuch.test").localZone("corp.test").hostRecord("srv7.corp.test", {"127.0.7.7"}).start();
        FindGoodDnsServer(false);
        Capture capture("port 53");
        HostentPtr host = SearchDomainLookup("srv7", true, false);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->addresses, (std::vector<std::string>{"127.0.7.7"}));
        std::vector<std::string> names;
        for (const Query& q : queriesSeen(capture))
            names.push_back(q.name);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names.front(), "srv7.nosuch.test");
        EXPECT_EQ(names.back(), "srv7.corp.test");
        EXPECT_TRUE(cacheHolds(" Hsrv7=>"));
        EXPECT_TRUE(cacheHolds(" Hsrv7.corp.test=>"));
        // The process resolver finds the short name the same way.
        EXPECT_EQ(canonicalHostName("SRV7"), "srv7.corp.test");
        EXPECT_EQ(canonicalHostName("nothere.corp.test"), "");
    });
}

TEST(SearchDomains, ResolvConfDomainThenSearchEntries)
{
    vexo::test::Sandbox sb = netSandbox("dns.servers: 127.0.0.3\n");
    sb.seed("/etc/resolv.conf", "domain nosuch.test\nsearch other.test\tcorp.test\n");
    sb.run([] {
        Dnsmasq three("127.0.0.3");
        three.localZone("test").hostRecord("srv7.corp.test", {"127.0.7.7"}).start();
        FindGoodDnsServer(false);
        Capture capture("port 53");
        ASSERT_NE(SearchDomainLookup("srv7", true, false), nullptr);
        std::vector<std::string> names;
        for (const Query& q : queriesSeen(capture)) {
            if (names.empty() || names.back() != q.name)
                names.push_back(q.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"srv7.nosuch.test", "srv7.other.test", "srv7.corp.test"}));
        // Nothing found anywhere.
        EXPECT_EQ(SearchDomainLookup("nothere", true, false), nullptr);
        EXPECT_EQ(SearchDomainLookup("", false, false), nullptr);
    });
}
