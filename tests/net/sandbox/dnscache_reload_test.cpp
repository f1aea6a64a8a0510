// The answer cache's background reload through the lookups, against a
// dnsmasq whose records change between the first answer and the reload.
#include "net/dnscache.h"

#include "tests/net/dns_sandbox_util.h"
#include "tests/net/dns_scoped_list.h"
#include "tests/support/dnsmasq.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "net/dnslookup.h"
#include "net/netclock.h"
#include "runtime/string_util.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

using test::Dnsmasq;
using test::inPrivateNetworkSandbox;
using test::randomLabel;
using test::randomLoopbackAddress;
using test::RecordCapture;
using test::ScopedKey;
using test::ScopedList;

std::size_t queriesFor(const Dnsmasq& dns, const std::string& name)
{
    std::size_t count = 0;
    const std::string log = dns.log();
    const std::string needle = "query[A] " + name + " ";
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++count;
    return count;
}

TEST(DnsCacheReload, AnExpiredEntryIsRewrittenFromDns)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        const std::string name = randomLabel() + ".example.test";
        const std::string before = randomLoopbackAddress();
        const std::string after = randomLoopbackAddress();
        dns.hostRecord(name, {before}).localZone("example.test").start();
        ScopedList servers("dns.servers", {dns.address()});
        ScopedKey timeout("dns.cache.timeout", "60");

        const HostentPtr first = FindHostFromDns(name, true, false);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->addresses, std::vector<std::string>{before});

        // A fresh entry is left alone: nothing goes to DNS.
        const std::size_t asked = queriesFor(dns, name);
        EXPECT_GT(asked, 0u);
        {
            RecordCapture capture("dns.resolver");
            DnsCacheQuery("H" + toLower(name)).run();
            EXPECT_EQ(RecordCapture::count("skipping reload - cache already refreshed"), 1u);
        }
        EXPECT_EQ(queriesFor(dns, name), asked);

        setNetClockOffset(61);
        dns.clearRecords().hostRecord(name, {after}).localZone("example.test").restart();
        DnsCacheQuery("H" + toLower(name)).run();
        HostentPtr cached;
        ASSERT_TRUE(findHostRecord(name, cached));
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->addresses, std::vector<std::string>{after});
        setNetClockOffset(0);
    });
}

TEST(DnsCacheReload, NothingIsAskedWhileDnsIsDown)
{
    inPrivateNetworkSandbox([] {
        Dnsmasq dns;
        const std::string name = randomLabel() + ".example.test";
        dns.hostRecord(name, {randomLoopbackAddress()}).start();
        ScopedList servers("dns.servers", {dns.address()});
        ASSERT_FALSE(isDnsAlive());
        RecordCapture capture("dns.resolver");
        DnsCacheQuery("H" + name).run();
        EXPECT_EQ(RecordCapture::count("Skipping Async cache reload because DNS is down"), 1u);
        EXPECT_EQ(queriesFor(dns, name), 0u);
    });
}

}  // namespace
}  // namespace vexo
