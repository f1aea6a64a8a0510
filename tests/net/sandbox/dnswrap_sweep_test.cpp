// Sweeps and the walk of one lookup against dnsmasq in a private network:
// rate limits (the clock is shifted, never waited for), the agent's start-up
// limit, the UDP-then-TCP order of a lookup, and who may save the favourite.
// Dead servers here refuse at once (no listener); the dropped ones are in
// sandbox_slow.
#include "../dnslist_env.h"

#include "tests/support/dnsmasq.h"
#include "tests/runtime/record_capture.h"
#include "net/dnslookup.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

using namespace vexo;
using namespace vexo::test::dnslist;
using vexo::test::Dnsmasq;
using vexo::test::RecordCapture;

namespace {

// 127.0.0.4 has no listener: every test of it is refused at once.
const char REFUSING[] = "127.0.0.4";

void expectDnsDown(const std::function<void()>& call)
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const DNSUnavailableException& e) {
        EXPECT_STREQ(e.what(), "DNS is down");
        EXPECT_EQ(e.rc(), -1);
    }
}

}  // namespace

TEST(DnsSweep, FastSweepSelectsFirstAnsweringServer)
{
    netSandbox("dns.servers: 127.0.0.4 127.0.0.3 127.0.0.1\n").run([] {
        Dnsmasq one("127.0.0.1"), three("127.0.0.3");
        one.start();
        three.start();
        Capture capture("port 53");
        EXPECT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        EXPECT_EQ(listOrder(), (std::vector<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.1"}));
        EXPECT_EQ(serverInfo(REFUSING)->tcpTimeouts, 1u);
        EXPECT_FALSE(serverInfo(REFUSING)->alive);
        EXPECT_EQ(serverInfo(REFUSING)->lastDnsCode, DNS_CODE_TIMEOUT);
        EXPECT_EQ(serverInfo("127.0.0.3")->tcpSuccess, 1u);
        EXPECT_EQ(serverInfo("127.0.0.3")->lastDnsCode, 0);
        // The fast sweep stopped at .3: .1 was not tested.
        EXPECT_EQ(serverInfo("127.0.0.1")->lastDnsCode, DNS_CODE_NONE);
        EXPECT_EQ(savedFavorite(), "127.0.0.3");
        EXPECT_TRUE(isDnsAlive());
        for (const Query& q : queriesSeen(capture)) {
            EXPECT_TRUE(q.tcp) << q.server;
            EXPECT_EQ(q.name, OWN_HOST);
            EXPECT_EQ(q.server, "127.0.0.3");
        }
        EXPECT_EQ(capture.fields({"frame.number"}, "udp").size(), 0u);
    });
}

TEST(DnsSweep, NameErrorForOwnNameIsAlive)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.localZone(OWN_HOST).start();
        Capture capture("port 53");
        EXPECT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        auto replies = capture.fields({"dns.flags.rcode"}, "dns.flags.response == 1");
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.front().at(0), "3");
    });
}

TEST(DnsSweep, DeepSweepTestsTheWholeRound)
{
    netSandbox("dns.servers: 127.0.0.4 127.0.0.3 127.0.0.1\n").run([] {
        Dnsmasq one("127.0.0.1"), three("127.0.0.3");
        one.start();
        three.start();
        DnsServers servers(false, true);
        DnsSvrInfoPtr a = serverInfo("127.0.0.3"), b = serverInfo("127.0.0.1");
        EXPECT_EQ(a->tcpSuccess, 1u);
        EXPECT_EQ(b->tcpSuccess, 1u);
        EXPECT_EQ(serverInfo(REFUSING)->tcpTimeouts, 1u);
        // The fastest, the earlier one on equal times.
        std::string fastest = b->averageTime < a->averageTime ? "127.0.0.1" : "127.0.0.3";
        EXPECT_EQ(dnsState().favoriteServer, fastest);
        EXPECT_EQ(listOrder().front(), fastest);
        EXPECT_EQ(dnsState().counters.deepSweeps.load(), 1u);
        EXPECT_EQ(dnsState().counters.fastSweeps.load(), 0u);
        EXPECT_EQ(servers.servers().size(), 3u);
    });
}

TEST(DnsSweep, ResweepIntervalReturnsFavouriteWithoutTraffic)
{
    netSandbox("dns.servers: 127.0.0.3\ndns.startup.sweep.count: 0\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.start();
        setNetClockOffset(0);
        EXPECT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        // The interval (5 s) counts from the end of that sweep, however long
        // it took.
        const time_t swept = dnsState().lastSweepTime.load();
        {
            Capture capture("port 53");
            clockAt(swept, 2);  // after the capture's own start-up time
            EXPECT_EQ(sweep(false), "127.0.0.3");
            EXPECT_EQ(FindGoodDnsServer(true), "127.0.0.3");
            EXPECT_EQ(packetsSeen(capture), 0u);
        }
        EXPECT_EQ(dnsState().counters.totalSweeps.load(), 1u);
        {
            Capture capture("port 53");
            clockAt(swept, 6);
            EXPECT_EQ(sweep(false), "127.0.0.3");
            EXPECT_GT(packetsSeen(capture), 0u);
        }
        EXPECT_EQ(dnsState().counters.totalSweeps.load(), 2u);
        setNetClockOffset(0);
    });
}

TEST(DnsSweep, DeadDnsSweepsOncePerDeadInterval)
{
    netSandbox("dns.servers: 127.0.0.4\ndns.startup.sweep.count: 0\n").run([] {
        Props();  // loaded first: loading resets the log levels
        RecordCapture records("dns.resolver");
        setNetClockOffset(0);
        expectDnsDown([] { DnsServers servers(false, false); });
        const time_t swept = dnsState().lastSweepTime.load();  // the interval counts from here
        EXPECT_EQ(RecordCapture::count("No working DNS servers found during Fast sweep"), 1u);
        EXPECT_FALSE(isDnsAlive());
        DnsCounters& counters = dnsState().counters;
        EXPECT_EQ(counters.failedSweeps.load(), 1u);

        {
            Capture capture("port 53");
            clockAt(swept, 30);
            expectDnsDown([] { sweep(false); });
            expectDnsDown([] { FindGoodDnsServer(true); });
            EXPECT_EQ(packetsSeen(capture), 0u);
        }
        EXPECT_EQ(counters.totalSweeps.load(), 1u);
        EXPECT_EQ(counters.fastSweeps.load(), 1u);

        {
            Capture capture("port 53");
            clockAt(swept, 61);  // past the dead interval
            expectDnsDown([] { sweep(false); });
            EXPECT_GT(packetsSeen(capture), 0u);
        }
        EXPECT_EQ(counters.totalSweeps.load(), 2u);
        EXPECT_EQ(counters.failedSweeps.load(), 2u);
        setNetClockOffset(0);
    });
}

TEST(DnsSweep, StartupServerLimitOnlyForTheJoinedAgent)
{
    const char* config =
        "dns.servers: 127.0.0.4 127.0.0.3\ndns.startup.server.sweep.count: 1\ndns.sweep.pattern: t1,u1\n";
    auto joinedSandbox = [&] {
        vexo::test::Sandbox sb = netSandbox(config);
        sb.seed("/var/tolvenor/kset.domain", "corp.test\n").seed("/var/tolvenor/kset.host", "probe1.corp.test\n");
        return sb;
    };
    joinedSandbox().run([] {
        static char agentName[] = "agentrix";
        program_invocation_short_name = agentName;
        Dnsmasq three("127.0.0.3");
        three.start();
        Props();  // loaded first: loading resets the log levels
        RecordCapture records("dns.resolver");
        expectDnsDown([] { DnsServers servers(false, false); });
        EXPECT_EQ(RecordCapture::count("Ending DNS sweep at startup after 1 servers"), 2u);
        EXPECT_EQ(serverInfo("127.0.0.3")->lastDnsCode, DNS_CODE_NONE);
        EXPECT_EQ(serverInfo(REFUSING)->tcpTimeouts, 1u);
        EXPECT_EQ(serverInfo(REFUSING)->udpTimeouts, 1u);
    });
    // The same host, but a program that is not the agent: every server.
    joinedSandbox().run([] {
        Dnsmasq three("127.0.0.3");
        three.start();
        Props();  // loaded first: loading resets the log levels
        RecordCapture records("dns.resolver");
        EXPECT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        EXPECT_EQ(RecordCapture::count("Ending DNS sweep at startup"), 0u);
    });
}

TEST(DnsWalk, UdpThenTcpPerServer)
{
    netSandbox("dns.servers: 127.0.0.1 127.0.0.3\n").run([] {
        Dnsmasq one("127.0.0.1"), three("127.0.0.3");
        // The name exists without an A record: code 0 and no answer.
        one.localZone("corp.test").line("txt-record=nodata.corp.test,x").start();
        three.localZone("corp.test").line("txt-record=nodata.corp.test,x").start();
        FindGoodDnsServer(false);
        Capture capture("port 53");
        EXPECT_EQ(FindHostFromDns("nodata.corp.test", true, false), nullptr);
        std::vector<Query> queries = queriesFor(capture, "nodata.corp.test");
        ASSERT_EQ(queries.size(), 4u);
        EXPECT_EQ(queries[0].server, "127.0.0.1");
        EXPECT_FALSE(queries[0].tcp);
        EXPECT_EQ(queries[1].server, "127.0.0.1");
        EXPECT_TRUE(queries[1].tcp);
        EXPECT_EQ(queries[2].server, "127.0.0.3");
        EXPECT_FALSE(queries[2].tcp);
        EXPECT_EQ(queries[3].server, "127.0.0.3");
        EXPECT_TRUE(queries[3].tcp);
        EXPECT_EQ(serverInfo("127.0.0.1")->udpSuccess, 1u);
        EXPECT_EQ(serverInfo("127.0.0.1")->tcpSuccess, 2u);  // the sweep's test and the retry
        // Answers came, so no sweep followed; the negative entry sends nothing.
        EXPECT_EQ(dnsState().counters.deepSweeps.load(), 0u);
        Capture again("port 53");
        EXPECT_EQ(FindHostFromDns("nodata.corp.test", true, false), nullptr);
        EXPECT_EQ(packetsSeen(again), 0u);
        EXPECT_EQ(dnsState().counters.cacheHits.load(), 1u);
    });
}

TEST(DnsWalk, NameErrorSkipsTcpAndMayEndTheWalk)
{
    for (bool queryAll : {true, false}) {
        std::string config = "dns.servers: 127.0.0.1 127.0.0.3\n";
        if (!queryAll)
            config += "dns.query.all.servers: false\n";
        netSandbox(config).run([queryAll] {
            Dnsmasq one("127.0.0.1"), three("127.0.0.3");
            one.localZone("corp.test").start();
            three.localZone("corp.test").start();
            FindGoodDnsServer(false);
            Capture capture("port 53");
            EXPECT_EQ(FindHostFromDns("nosuch.corp.test", false, false), nullptr);
            std::vector<Query> queries = queriesFor(capture, "nosuch.corp.test");
            ASSERT_EQ(queries.size(), queryAll ? 2u : 1u);
            EXPECT_EQ(queries[0].server, "127.0.0.1");
            EXPECT_FALSE(queries[0].tcp);
            if (queryAll) {
                EXPECT_EQ(queries[1].server, "127.0.0.3");
                EXPECT_FALSE(queries[1].tcp);
            }
            EXPECT_EQ(serverInfo("127.0.0.1")->udpNoSuchName, 1u);
        });
    }
}

TEST(DnsWalk, FoundAnswerIsCachedAndFavourite)
{
    netSandbox("dns.servers: 127.0.0.1 127.0.0.3\n").run([] {
        Dnsmasq one("127.0.0.1"), three("127.0.0.3");
        one.localZone("corp.test").start();
        three.hostRecord("fs1.corp.test", {"127.0.8.1"}).start();
        FindGoodDnsServer(false);
        HostentPtr host = FindHostFromDns("fs1.corp.test", true, false);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->addresses, (std::vector<std::string>{"127.0.8.1"}));
        // .3 answered with code 0 and moved to the front.
        EXPECT_EQ(listOrder().front(), "127.0.0.3");
        EXPECT_EQ(dnsState().favoriteServer, "127.0.0.3");
        Capture capture("port 53");
        ASSERT_NE(FindHostFromDns("FS1.corp.test", true, false), nullptr);
        EXPECT_EQ(packetsSeen(capture), 0u);
        // A literal answers itself.
        HostentPtr literal = FindHostFromDns("127.1.2.3", true, false);
        ASSERT_NE(literal, nullptr);
        EXPECT_EQ(literal->name, "127.1.2.3");
        EXPECT_EQ(packetsSeen(capture), 0u);
    });
}

TEST(DnsWalk, AllDeadGoesStraightToDeepSweep)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.start();
        FindGoodDnsServer(false);
        {
            Lock guard(dnsStateLock());
            for (const DnsSvrInfoPtr& info : dnsState().serverList)
                info->alive = false;
        }
        Capture capture("port 53");
        EXPECT_EQ(FindHostFromDns("fs9.corp.test", false, false), nullptr);
        EXPECT_TRUE(queriesFor(capture, "fs9.corp.test").empty());
        EXPECT_EQ(dnsState().counters.deepSweeps.load(), 1u);
        EXPECT_TRUE(serverInfo("127.0.0.3")->alive);
    });
}

TEST(DnsWalk, OrdinaryUserSavesNoFavourite)
{
    netSandbox("dns.servers: 127.0.0.4 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.start();
        ::unlink("/var/tolvenor/kset.dns.server");  // the machine's, seen through the overlay
        ASSERT_EQ(::seteuid(65534), 0);
        std::string favourite = FindGoodDnsServer(false);
        // Where this user's settings would be written: its data directory
        // ("/tmp/"), besides the system's.
        const std::string userDataDir = getDataDir();
        ASSERT_EQ(::seteuid(0), 0);
        EXPECT_EQ(favourite, "127.0.0.3");
        std::set<std::string> places;
        for (std::string dir : {std::string("/var/tolvenor/"), userDataDir, std::string("/tmp/")}) {
            if (dir.empty() || dir.back() != '/')
                dir += '/';
            places.insert(dir + "kset.dns.server");
        }
        for (const std::string& path : places) {
            std::ifstream saved(path);
            EXPECT_FALSE(saved.good()) << "the favourite was saved as " << path << ": " << saved.rdbuf();
        }
    });
}

TEST(DnsResweep, AliveAndDeadIntervalsAndReset)
{
    netSandbox("dns.servers: 127.0.0.3\n").run([] {
        Dnsmasq three("127.0.0.3");
        three.start();
        DnsCounters& counters = dnsState().counters;
        setNetClockOffset(0);
        EXPECT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        // The intervals count from the end of the last sweep, however long
        // it took.
        const time_t swept = dnsState().lastSweepTime.load();
        EXPECT_EQ(checkDnsResweep(), 60);
        EXPECT_EQ(counters.totalSweeps.load(), 1u);  // alive: the hour has not passed
        clockAt(swept, 3602);
        resweepIfDue(false);
        EXPECT_EQ(counters.deepSweeps.load(), 1u);  // a deep one while alive
        resweepIfDue(true);
        EXPECT_EQ(counters.deepSweeps.load(), 2u);

        // Reset: flush (counted) and a fast sweep that fills the list again.
        resetDnsServers();
        EXPECT_EQ(counters.dnsFlushes.load(), 1u);
        EXPECT_EQ(counters.fastSweeps.load(), 2u);
        EXPECT_EQ(serverInfo("127.0.0.3")->tcpSuccess, 1u);  // statistics start afresh
        EXPECT_TRUE(isDnsAlive());

        // Dead: the dead interval applies, and the resweep is a fast one
        // whose failure is swallowed.
        three.stop();
        {
            Lock guard(dnsStateLock());
            DnsAlive(false);
        }
        const time_t reset = dnsState().lastSweepTime.load();
        clockAt(reset, 30);
        resweepIfDue(false);
        EXPECT_EQ(counters.fastSweeps.load(), 2u);
        clockAt(reset, 61);
        resweepIfDue(false);
        EXPECT_EQ(counters.fastSweeps.load(), 3u);
        EXPECT_EQ(counters.failedSweeps.load(), 1u);
        EXPECT_FALSE(isDnsAlive());
        setNetClockOffset(0);
    });
}
