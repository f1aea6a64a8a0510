// Sweeps and lookups with a server whose packets nft drops: its test waits
// out the time-out (1 s for the pattern's first round).
#include "../dnslist_env.h"

#include "tests/support/dnsmasq.h"
#include "tests/support/nftdrop.h"
#include "net/dnslookup.h"

#include <gtest/gtest.h>

using namespace vexo;
using namespace vexo::test::dnslist;
using vexo::test::Dnsmasq;
using vexo::test::NftDrop;

namespace {

const char DROPPED[] = "127.0.0.2";

void dropServer(NftDrop& drop)
{
    drop.dropInput(DROPPED, 53, "tcp").dropInput(DROPPED, 53, "udp");
}

}  // namespace

TEST(DnsSweepDropped, FastSweepMovesToTheSecondServerOverTcp)
{
    netSandbox("dns.servers: 127.0.0.2 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.start();
        NftDrop drop;
        dropServer(drop);
        Capture capture("port 53");
        EXPECT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        DnsSvrInfoPtr dropped = serverInfo(DROPPED), second = serverInfo("127.0.0.3");
        EXPECT_EQ(dropped->tcpTimeouts, 1u);
        EXPECT_FALSE(dropped->alive);
        EXPECT_GE(dropped->averageTime, 0.9);
        EXPECT_EQ(second->tcpSuccess, 1u);
        EXPECT_EQ(listOrder(), (std::vector<std::string>{"127.0.0.3", DROPPED}));
        EXPECT_EQ(savedFavorite(), "127.0.0.3");
        // The UDP rounds were never tried.
        EXPECT_EQ(capture.fields({"frame.number"}, "udp").size(), 0u);
        EXPECT_EQ(dnsState().counters.fastSweeps.load(), 1u);
        EXPECT_EQ(dnsState().counters.okaySweeps.load(), 1u);
    });
}

TEST(DnsSweepDropped, DeadServerIsNeverAsked)
{
    netSandbox("dns.servers: 127.0.0.2 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.localZone("corp.test").line("txt-record=nodata.corp.test,x").start();
        NftDrop drop;
        dropServer(drop);
        FindGoodDnsServer(false);
        Capture capture("port 53");
        EXPECT_EQ(FindHostFromDns("nodata.corp.test", false, false), nullptr);
        std::vector<Query> queries = queriesFor(capture, "nodata.corp.test");
        ASSERT_EQ(queries.size(), 2u);
        for (const Query& q : queries)
            EXPECT_EQ(q.server, "127.0.0.3");
    });
}

TEST(DnsSweepDropped, UdpTimeoutThenTcpRecordsBothWaits)
{
    netSandbox("dns.servers: 127.0.0.3\ndns.udp.timeouts: 1\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.hostRecord("fs1.corp.test", {"127.0.8.1"}).start();
        FindGoodDnsServer(false);
        NftDrop drop;
        drop.dropInput("127.0.0.3", 53, "udp");
        Capture capture("port 53");
        HostentPtr host = FindHostFromDns("fs1.corp.test", false, false);
        ASSERT_NE(host, nullptr);
        std::vector<Query> queries = queriesFor(capture, "fs1.corp.test");
        ASSERT_EQ(queries.size(), 2u);
        EXPECT_FALSE(queries[0].tcp);
        EXPECT_TRUE(queries[1].tcp);
        DnsSvrInfoPtr info = serverInfo("127.0.0.3");
        EXPECT_EQ(info->udpTimeouts, 1u);
        EXPECT_EQ(info->tcpSuccess, 2u);
    });
}
