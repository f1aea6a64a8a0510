// Where the DNS server list comes from: resolv.conf's nameserver, domain
// and search lines, and how a change of "dns.servers" or of resolv.conf is
// noticed, with the network clock shifted instead of waiting.
#include "tests/net/dnslist_env.h"
#include "tests/support/sandbox.h"
#include "net/dnswrap.h"
#include "net/dnswrap_config.h"
#include "net/dnswrap_state.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <list>
#include <optional>
#include <string>

using namespace vexo;
using vexo::test::Sandbox;
using vexo::test::dnslist::clockAt;

namespace {

const char CONFIG[] = "/etc/tolvenor/tolvenor.conf";

std::list<std::string> nameServers()
{
    GenericDNSConfig config;
    return config.getNameServers();
}

// A datagram holding `needle` among those already sent or arriving soon.
bool syslogHas(const std::string& needle)
{
    while (std::optional<std::string> datagram = Sandbox::syslog().next(std::chrono::milliseconds(500))) {
        if (datagram->find(needle) != std::string::npos)
            return true;
    }
    return false;
}

void writeFile(const std::string& path, const std::string& content, time_t mtime)
{
    std::ofstream(path, std::ios::trunc) << content;
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

}  // namespace

TEST(ResolvConf, NameServerLines)
{
    Sandbox sb;
    sb.seed("/etc/resolv.conf",
            "# nameserver 10.9.9.9\n"
            "  NameServer 127.0.0.9  \r\n"
            "search corp.example\n"
            "nameserver\t127.0.0.8 # trailing\n"
            "nameserver\n"
            "options timeout:1\n"
            "nameserver 127.0.0.9\n");
    sb.run([] {
        // The first word after the keyword; what follows it is no part of it.
        EXPECT_EQ(nameServers(), (std::list<std::string>{"127.0.0.9", "127.0.0.8", "", "127.0.0.9"}));
    });
}

TEST(ResolvConf, MissingOrUnreadableGivesNothing)
{
    Sandbox sb;
    sb.run([] {
        ::unlink("/etc/resolv.conf");
        EXPECT_TRUE(nameServers().empty());
        std::string domain = "keep.example", search = "keep";
        readResolvDomainSearch(domain, search);
        EXPECT_EQ(domain, "keep.example");
        EXPECT_EQ(search, "keep");
    });
    Sandbox unreadable;
    unreadable.seed("/etc/resolv.conf", "nameserver 127.0.0.9\n", 0600).runAsNobody().run([] {
        EXPECT_TRUE(nameServers().empty());
    });
    Sandbox directory;
    directory.run([] {
        ::unlink("/etc/resolv.conf");
        ASSERT_EQ(::mkdir("/etc/resolv.conf", 0755), 0);
        EXPECT_TRUE(nameServers().empty());
    });
}

TEST(ResolvConf, LastDomainAndSearchLinesWin)
{
    Sandbox sb;
    sb.seed("/etc/resolv.conf",
            "domain first.example\n"
            "SEARCH a.example b.example\n"
            "  Domain   second.example \n"
            "nameserver 127.0.0.9\n"
            "search\tc.example  d.example\n");
    sb.run([] {
        std::string domain, search;
        readResolvDomainSearch(domain, search);
        EXPECT_EQ(domain, "second.example");
        EXPECT_EQ(search, "c.example  d.example");
    });
}

TEST(ServerSources, ConfiguredTextChanges)
{
    Sandbox sb;
    sb.seed(CONFIG, "log.dns.resolver: DEBUG\ndns.servers: 127.0.0.1 127.0.0.3\n");
    sb.run([] {
        Lock guard(dnsStateLock());
        EXPECT_FALSE(newDnsServers());  // the first call never reports a change
        EXPECT_FALSE(newDnsServers());
        Props().put("dns.servers", "127.0.0.3 127.0.0.1");
        Sandbox::syslog().drain();
        EXPECT_TRUE(newDnsServers());
        EXPECT_TRUE(syslogHas("DNS server list has changed (old=127.0.0.1 127.0.0.3) (new=127.0.0.3 127.0.0.1)"));
        EXPECT_FALSE(newDnsServers());
        Props().put("dns.servers", "");
        EXPECT_TRUE(newDnsServers());
        EXPECT_TRUE(syslogHas("Changed to use /etc/resolv.conf"));
        Props().put("dns.servers", "127.0.0.3");
        EXPECT_TRUE(newDnsServers());
        EXPECT_TRUE(syslogHas("Changed to use tolvenor.conf"));
    });
}

TEST(ServerSources, ListFileFollowsOnlyTheKeyText)
{
    Sandbox sb;
    sb.seed("/etc/tolvenor/dns.list", "127.0.0.1\n127.0.0.3\n");
    sb.seed(CONFIG, "dns.servers: file:/etc/tolvenor/dns.list\n");
    sb.run([] {
        Lock guard(dnsStateLock());
        EXPECT_FALSE(newDnsServers());
        writeFile("/etc/tolvenor/dns.list", "127.0.0.5\n", ::time(nullptr) - 100);
        EXPECT_FALSE(newDnsServers());
        Props().put("dns.servers", "file:/etc/tolvenor/dns.list ");
        EXPECT_TRUE(newDnsServers());
    });
}

TEST(ServerSources, ResolvConfRewritesNoticedOncePerInterval)
{
    Sandbox sb;
    sb.seed("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    sb.run([] {
        Lock guard(dnsStateLock());
        setNetClockOffset(0);
        time_t base = ::time(nullptr) - 1000;
        writeFile("/etc/resolv.conf", "nameserver 127.0.0.1\n", base);
        EXPECT_FALSE(newDnsServers());  // records the modification time
        EXPECT_EQ(dnsState().resolvMtime, base);
        // The interval counts from that look, however late it came.
        const time_t looked = dnsState().lastChangeCheck;

        writeFile("/etc/resolv.conf", "nameserver 127.0.0.3\n", base + 10);
        clockAt(looked, 2);
        EXPECT_FALSE(newDnsServers());  // inside the 5 s interval: not looked at
        writeFile("/etc/resolv.conf", "nameserver 127.0.0.4\n", base + 20);
        clockAt(looked, 3);  // even a second later still inside
        EXPECT_FALSE(newDnsServers());
        clockAt(looked, 6);
        EXPECT_TRUE(newDnsServers());
        EXPECT_FALSE(newDnsServers());
        clockAt(looked, 12);
        EXPECT_FALSE(newDnsServers());  // looked at again, unchanged

        Props().put("dns.change.check.interval", "0");
        ::unlink("/etc/resolv.conf");
        EXPECT_FALSE(newDnsServers());  // a failed status call is no change
        setNetClockOffset(0);
    });
}

TEST(ServerSources, FillKeepsOrderEachAddressOnceAndSavedFavourite)
{
    Sandbox sb;
    sb.seed("/etc/resolv.conf", "nameserver 127.0.0.7\nnameserver 127.0.0.8\nnameserver 127.0.0.7\n");
    sb.seed("/var/tolvenor/kset.dns.server", "127.0.0.8\n");
    sb.run([] {
        Lock guard(dnsStateLock());
        fillDnsServers();
        DnsState& state = dnsState();
        std::list<std::string> order;
        for (const DnsSvrInfoPtr& info : state.serverList)
            order.push_back(info->address);
        EXPECT_EQ(order, (std::list<std::string>{"127.0.0.8", "127.0.0.7"}));
        EXPECT_EQ(state.favoriteServer, "127.0.0.8");
        EXPECT_EQ(state.serverList.front()->lastDnsCode, DNS_CODE_NONE);
        EXPECT_TRUE(state.serverList.front()->alive);

        // A server that is not listed empties the favourite, and root saves that.
        setFavoriteDnsServer("127.0.0.99");
        EXPECT_EQ(state.favoriteServer, "");
        EXPECT_NE(::access("/var/tolvenor/kset.dns.server", F_OK), 0);
        setFavoriteDnsServer("127.0.0.7");
        EXPECT_EQ(state.serverList.front()->address, "127.0.0.7");
        std::ifstream saved("/var/tolvenor/kset.dns.server");
        std::string text;
        std::getline(saved, text);
        EXPECT_EQ(text, "127.0.0.7");
    });
}

TEST(ServerSources, FillLeavesOutWhatIsNoAddressAndNamesIt)
{
    Sandbox sb;
    sb.seed("/etc/resolv.conf",
            "nameserver =\n"
            "nameserver 127.0.0.7 extra words\n"
            "nameserver\n"
            "nameserver %n%s\n"
            "nameserver 0x7f.0.0.7\n"  // the same address written another way
            "nameserver ::1\n");
    sb.run([] {
        Sandbox::syslog().drain();
        Lock guard(dnsStateLock());
        fillDnsServers();
        std::list<std::string> order;
        for (const DnsSvrInfoPtr& info : dnsState().serverList)
            order.push_back(info->address);
        EXPECT_EQ(order, (std::list<std::string>{"127.0.0.7", "::1"}));
        EXPECT_TRUE(syslogHas("Ignored DNS server entry: ="));
        EXPECT_TRUE(syslogHas("Ignored DNS server entry: %n%s"));
    });
}

TEST(ServerSources, ConfiguredListWinsOverResolvConf)
{
    Sandbox sb;
    sb.seed("/etc/resolv.conf", "nameserver 127.0.0.7\n");
    sb.seed(CONFIG, "dns.servers: 127.0.0.1, 127.0.0.3 127.0.0.1\n");
    // The machine's own saved favourite shows through the overlay.
    sb.seed("/var/tolvenor/kset.dns.server", "", 0644);
    sb.runAsNobody().run([] {
        Lock guard(dnsStateLock());
        fillDnsServers();
        std::list<std::string> order;
        for (const DnsSvrInfoPtr& info : dnsState().serverList)
            order.push_back(info->address);
        EXPECT_EQ(order, (std::list<std::string>{"127.0.0.1", "127.0.0.3"}));
        setFavoriteDnsServer("127.0.0.3");
        EXPECT_EQ(dnsState().serverList.front()->address, "127.0.0.3");
        // Ordinary users never write the favourite.
        EXPECT_EQ(loadSettingOrDefault("dns.server", "x"), "");
        EXPECT_NE(::access("/tmp/kset.dns.server", F_OK), 0);
    });
}
