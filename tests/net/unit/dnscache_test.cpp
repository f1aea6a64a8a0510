// The DNS answer cache without network: expiry on the shifted network clock,
// the reload queue and its absence, negative entries, keys, the text forms
// of host and SRV entries, and the dump.
#include "net/dnscache.h"

#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "net/netclock.h"
#include "runtime/timequeue.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace vexo {
namespace {

using test::RecordCapture;
using test::ScopedKey;

// The cache, the network clock offset and the "bg-MAIN" queue belong to the whole process, so the
// fixture flushes the cache before each test and resets all three after it. A test usually writes
// through readAged, which ages the entry by moving the clock instead of waiting, then checks the
// read result and the dump. ScopedKey objects are locals of the test bodies, so they are gone by
// the time TearDown runs.
class DnsCacheTest : public ::testing::Test {
protected:
    void SetUp() override { FlushDnsCache(); }
    void TearDown() override
    {
        // The offset outlives readAged, so without this reset the next test would start on a
        // shifted clock.
        setNetClockOffset(0);
        FlushDnsCache();
        dropQueue();
    }

    // A "bg-MAIN" time queue with no worker; its tasks are dropped, never
    // run, when the test ends.
    TimeQueue* makeQueue() { return getTimeQueue("bg-MAIN", true, 0); }
    static void dropQueue()
    {
        // A null result means there is no queue to empty, which is the case for tests that never
        // called makeQueue.
        if (TimeQueue* queue = getTimeQueue("bg-MAIN", false, 0)) {
            while (!queue->isEmpty())
                queue->dropLast();
            delRunQueue("bg-MAIN", nullptr);
        }
    }

    // Writes an entry, then reads it with the clock moved by `age` seconds;
    // done again should the wall clock tick in between.
    bool readAged(const std::string& name, int64_t age, std::string& value)
    {
        // The age is exact only when write and read fall within the same second. With a limit of
        // 100 and an age of 100, one tick in between would make the entry 101 seconds old and turn
        // a hit into a miss.
        for (;;) {
            // A repeated pass finds the offset still at `age`, and the entry must be written at
            // unshifted time to have that age when it is read.
            setNetClockOffset(0);
            const time_t before = time(nullptr);
            WriteToCache(DNS_CACHE_HOST, name, name + " 192.0.2.1");
            // The offset stays in force after the return, so further reads in the same test see
            // the entry at least this old.
            setNetClockOffset(static_cast<time_t>(age));
            const bool found = ReadFromCache(DNS_CACHE_HOST, name, value);
            if (time(nullptr) == before)
                return found;
            FlushDnsCache();
        }
    }

    // The leading blank and the trailing "=>" make the match cover the whole key. The key includes
    // its type letter, so "Hfresh.example" looks for " Hfresh.example=>".
    static bool inDump(const std::string& key) { return DumpDnsCache().find(" " + key + "=>") != std::string::npos; }
};

// This is the last fresh second: an entry 100 seconds old under a limit of 100 is still served.
TEST_F(DnsCacheTest, AnAgeEqualToTheTimeOutIsFresh)
{
    ScopedKey timeout("dns.cache.timeout", "100");
    std::string value;
    EXPECT_TRUE(readAged("fresh.example", 100, value));
    EXPECT_EQ(value, "fresh.example 192.0.2.1");
    EXPECT_TRUE(inDump("Hfresh.example"));
}

TEST_F(DnsCacheTest, OneSecondLaterWithoutQueueTheEntryIsDropped)
{
    ScopedKey timeout("dns.cache.timeout", "100");
    std::string value = "untouched";
    // At 101 seconds the limit of 100 is passed, and no queue exists that could take a reload. The
    // read misses, and the dump shows that the entry is removed, not merely hidden.
    EXPECT_FALSE(readAged("stale.example", 101, value));
    EXPECT_FALSE(inDump("Hstale.example"));
}

TEST_F(DnsCacheTest, MinusOneExpiresEveryEntry)
{
    // Each ScopedKey lives for one iteration, so the second name is tried without the first one
    // being set.
    for (const char* key : {"dns.cache.timeout", "agentrix.dns.cache.timeout"}) {
        ScopedKey timeout(key, "-1");
        EXPECT_EQ(getDnsCacheTimeout(), -1) << key;
        std::string value;
        // Even an entry of age 0 misses, so -1 does not mean "keep forever" here.
        EXPECT_FALSE(readAged("always.example", 0, value)) << key;
    }
}

TEST_F(DnsCacheTest, TimeOutDefaultsAndUnits)
{
    EXPECT_EQ(getDnsCacheTimeout(), 300);
    // The unit suffix counts: "2m" is 2 * 60 = 120 seconds.
    ScopedKey fallback("agentrix.dns.cache.timeout", "2m");
    EXPECT_EQ(getDnsCacheTimeout(), 120);
    // Both keys are set at this point and the shorter name wins. A number without a suffix is
    // taken as seconds, so "7" gives 7.
    ScopedKey first("dns.cache.timeout", "7");
    EXPECT_EQ(getDnsCacheTimeout(), 7);
}

TEST_F(DnsCacheTest, ExpiredReadsQueueOneReloadAndServeTheOldValue)
{
    ScopedKey timeout("dns.cache.timeout", "10");
    // The queue must exist before the read, because an expired read without one erases the entry.
    TimeQueue* queue = makeQueue();
    std::string value;
    // At 11 seconds against a limit of 10 the entry is expired, yet the read is a hit: the old
    // value is served while the reload waits.
    EXPECT_TRUE(readAged("reload.example", 11, value));
    EXPECT_EQ(value, "reload.example 192.0.2.1");
    value.clear();
    // The clock is still moved by 11 seconds, so this read finds the entry expired again and asks
    // for the same reload under another spelling. The queue size of 1 shows that the second
    // request was merged with the first.
    EXPECT_TRUE(ReadFromCache(DNS_CACHE_HOST, "RELOAD.example", value));
    EXPECT_EQ(value, "reload.example 192.0.2.1");
    EXPECT_EQ(queue->size(), 1u);
    EXPECT_TRUE(inDump("Hreload.example"));
}

TEST_F(DnsCacheTest, AShuttingDownQueueErasesAndMisses)
{
    ScopedKey timeout("dns.cache.timeout", "10");
    // A queue that is shutting down is no use for a reload, so the result is the same as with no
    // queue at all.
    makeQueue()->shutdown(nullptr);
    std::string value;
    EXPECT_FALSE(readAged("closing.example", 11, value));
    EXPECT_FALSE(inDump("Hclosing.example"));
}

TEST_F(DnsCacheTest, NegativeEntriesByDefault)
{
    storeHostRecord("nohost.example", HostentPtr(), false);
    // The pointer starts out non-null so that the null check below proves the lookup cleared it.
    HostentPtr host = std::make_shared<Hostent>();
    // True with a null host means the name is known to have no answer; false would mean that the
    // cache knows nothing about it.
    EXPECT_TRUE(findHostRecord("nohost.example", host));
    EXPECT_EQ(host, nullptr);
    storeSrvRecord("_ldap._tcp.none.example", {});
    SrvRecordList records;
    EXPECT_TRUE(findSrvRecord("_ldap._tcp.none.example", records));
    EXPECT_TRUE(records.empty());
}

TEST_F(DnsCacheTest, NegativeCachingRefusedEvenInCapitals)
{
    ScopedKey negative("dns.cache.negative", "NO");
    RecordCapture capture("dns.resolver", Logger::TRACE);
    WriteToCache(DNS_CACHE_HOST, "Refused.example", "");
    HostentPtr host;
    EXPECT_FALSE(findHostRecord("refused.example", host));
    // The record shows the name as the caller wrote it, with its capital, and the empty value
    // between the quotes.
    EXPECT_EQ(RecordCapture::count("DNS refused to write cache for Refused.example:\"\" . Cause: Negative DNS "
                                   "caching disabled in tolvenor.conf."),
              1u);
    // Only empty values are refused under this setting; an entry with an address is still written.
    WriteToCache(DNS_CACHE_HOST, "kept.example", "kept.example 192.0.2.9");
    EXPECT_TRUE(findHostRecord("kept.example", host));
}

TEST_F(DnsCacheTest, NamesDifferingInCaseShareOneEntry)
{
    WriteToCache(DNS_CACHE_HOST, "Host1", "Host1 192.0.2.1");
    WriteToCache(DNS_CACHE_HOST, "host1", "host1 192.0.2.2");
    // The key is folded to lower case, so the second write replaces the first. The value is kept
    // as written.
    EXPECT_EQ(DumpDnsCache(), "=======DNS Cache contents==========\n Hhost1=>host1 192.0.2.2\n");
}

TEST_F(DnsCacheTest, DumpInKeyOrderAndFlush)
{
    EXPECT_EQ(DumpDnsCache(), "=======DNS Cache contents==========\n");
    // The entries are written in the order S, R, H and dumped as H, R, S, because the type letter
    // leads each key and decides the order first.
    WriteToCache(DNS_CACHE_SRV, "_ldap._tcp.b", "dc.b:389:0:0");
    WriteToCache(DNS_CACHE_REVERSE, "192.0.2.1", "a.b 192.0.2.1");
    WriteToCache(DNS_CACHE_HOST, "a.b", "a.b 192.0.2.1");
    EXPECT_EQ(DumpDnsCache(), "=======DNS Cache contents==========\n"
                              " Ha.b=>a.b 192.0.2.1\n"
                              " R192.0.2.1=>a.b 192.0.2.1\n"
                              " S_ldap._tcp.b=>dc.b:389:0:0\n");
    RecordCapture capture("dns.resolver");
    FlushDnsCache();
    EXPECT_EQ(RecordCapture::count("DNS cache flushed"), 1u);
    EXPECT_EQ(DumpDnsCache(), "=======DNS Cache contents==========\n");
}

HostentPtr hostent(const std::string& name, std::vector<std::string> addresses, std::vector<std::string> aliases)
{
    auto host = std::make_shared<Hostent>();
    host->name = name;
    host->addresses = std::move(addresses);
    host->aliases = std::move(aliases);
    return host;
}

TEST(DnsCacheSerialisation, HostEntriesBothWays)
{
    struct Case {
        HostentPtr host;
        const char* text;
    };
    // The text is the name, a blank, the addresses joined by colons and, if there are aliases,
    // another blank and the aliases joined the same way. An empty address list still keeps its
    // place: "bare " ends in a blank and "aliased  a1:a2" has two.
    const Case cases[] = {
        {hostent("fs1", {"10.1.2.3", "10.1.2.4"}, {"files"}), "fs1 10.1.2.3:10.1.2.4 files"},
        {hostent("bare", {}, {}), "bare "},
        {hostent("aliased", {}, {"a1", "a2"}), "aliased  a1:a2"},
        {hostent("one", {"192.0.2.1"}, {}), "one 192.0.2.1"},
        {HostentPtr(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerializeHostent(c.host), c.text);
        // The expected literal is parsed, not the text just produced, so a fault in one direction
        // cannot hide one in the other.
        const HostentPtr back = DeserializeHostent(c.text);
        if (!c.host) {
            EXPECT_EQ(back, nullptr);
            continue;
        }
        ASSERT_NE(back, nullptr) << c.text;
        EXPECT_EQ(back->name, c.host->name) << c.text;
        EXPECT_EQ(back->addresses, c.host->addresses) << c.text;
        EXPECT_EQ(back->aliases, c.host->aliases) << c.text;
    }
}

// The numbers come in the order of the cached text, target:port:weight:priority, which is the
// reverse of their order in a DNS message.
SrvRecordPtr srv(const std::string& target, int port, int weight, int priority, std::vector<std::string> addresses = {})
{
    auto record = std::make_shared<SrvRecord>();
    // The name is not part of the cached text; a record read back carries the name that was asked
    // for.
    record->name = "ignored";
    record->target = target;
    record->port = port;
    record->weight = weight;
    record->priority = priority;
    record->addresses = std::move(addresses);
    return record;
}

TEST_F(DnsCacheTest, SrvRoundTripKeepsOrderAndTakesTheQueriedName)
{
    storeSrvRecord("_ldap._tcp.Corp.example", {srv("dc1.corp.example", 389, 5, 10), srv("dc2.corp.example", 3268, 0, 0)});
    EXPECT_TRUE(inDump("S_ldap._tcp.corp.example"));
    EXPECT_NE(DumpDnsCache().find("=>dc1.corp.example:389:5:10 dc2.corp.example:3268:0:0\n"), std::string::npos);
    SrvRecordList records;
    EXPECT_TRUE(findSrvRecord("_ldap._tcp.CORP.example", records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.front()->name, "_ldap._tcp.CORP.example");
    EXPECT_EQ(records.front()->target, "dc1.corp.example");
    EXPECT_EQ(records.front()->port, 389);
    EXPECT_EQ(records.front()->weight, 5);
    EXPECT_EQ(records.front()->priority, 10);
    EXPECT_EQ(records.back()->target, "dc2.corp.example");
    EXPECT_EQ(records.back()->port, 3268);
}

TEST_F(DnsCacheTest, BadSrvPiecesAreSkipped)
{
    RecordCapture capture("dns.resolver");
    // Blanks separate the records and each needs four fields. "bad" has one and "t:1:2" has three,
    // so only "good:1:2:3" survives.
    WriteToCache(DNS_CACHE_SRV, "_x._tcp.a.b", "good:1:2:3 bad t:1:2");
    SrvRecordList records;
    EXPECT_TRUE(findSrvRecord("_x._tcp.a.b", records));
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordCapture::count("DNS host: bad is invalid, ignoring!"), 1u);
    EXPECT_EQ(RecordCapture::count("DNS host: t:1:2 is invalid, ignoring!"), 1u);
    WriteToCache(DNS_CACHE_SRV, "_y._tcp.a.b", "only:bad");
    SrvRecordList none;
    // When no piece is usable the lookup is a miss. An empty stored text, by contrast, is a hit
    // with an empty list.
    EXPECT_FALSE(findSrvRecord("_y._tcp.a.b", none));
}

TEST_F(DnsCacheTest, SrvTargetsWithGlueGetTheirOwnEntry)
{
    storeSrvRecord("_ldap._tcp.g.example", {srv("dc1.g.example", 389, 0, 0, {"192.0.2.7"}), srv("dc2.g.example", 389, 0, 0)});
    HostentPtr host;
    ASSERT_TRUE(findHostRecord("dc1.g.example", host));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->addresses, std::vector<std::string>{"192.0.2.7"});
    // A target that came without addresses gets no host entry at all, not even a negative one, so
    // a later lookup of it is not answered from here.
    EXPECT_FALSE(findHostRecord("dc2.g.example", host));
}

TEST_F(DnsCacheTest, StoreWithoutRouteCheckKeepsEveryAddress)
{
    HostentPtr entry = hostent("multi.example", {"192.0.2.1", "192.0.2.2"}, {"m"});
    storeHostRecord("multi.example", entry, false);
    // The caller's own object is checked as well as the cached copy, since the store receives it
    // through a shared pointer.
    EXPECT_EQ(entry->addresses.size(), 2u);
    HostentPtr host;
    ASSERT_TRUE(findHostRecord("multi.example", host));
    EXPECT_EQ(host->addresses, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    storeReverseRecord("192.0.2.1", entry);
    ASSERT_TRUE(findReverseRecord("192.0.2.1", host));
    EXPECT_EQ(host->name, "multi.example");
}

TEST_F(DnsCacheTest, RouteCheckWithoutAddressWritesANegativeEntry)
{
    // With the route check on and no address to choose, the host is stored as a negative entry
    // although a name was given.
    storeHostRecord("empty.example", hostent("empty.example", {}, {}), true);
    EXPECT_TRUE(inDump("Hempty.example"));
    HostentPtr host = hostent("x", {}, {});
    EXPECT_TRUE(findHostRecord("empty.example", host));
    EXPECT_EQ(host, nullptr);
}

TEST(DnsCacheQueryTask, IdentityAndDueTime)
{
    setNetClockOffset(1000);
    // Reading the clock on both sides of the construction keeps the test valid if a second passes
    // meanwhile. The offset of 1000 shows that the due time follows the network clock and not the
    // plain wall clock.
    const time_t before = netNow();
    DnsCacheQuery task("Hhost.example");
    const time_t after = netNow();
    // This is a plain TEST without the fixture's TearDown, so the offset is put back here, before
    // any check.
    setNetClockOffset(0);
    // The ID holds the full cache key with its type letter, so two reloads of one entry have equal
    // IDs and can be merged.
    EXPECT_EQ(task.getID(), "dnsCacheQuery:Hhost.example");
    EXPECT_TRUE(task.isDeDupable());
    EXPECT_GE(task.getTimeout(), before);
    EXPECT_LE(task.getTimeout(), after);
}

// The flag is process-wide, so the test ends with it set to true again for whatever runs next.
TEST(DnsUpFlag, StartsTrueAndFollowsTheSetter)
{
    EXPECT_TRUE(isDnsUp());
    setDnsUp(false);
    EXPECT_FALSE(isDnsUp());
    setDnsUp(true);
    EXPECT_TRUE(isDnsUp());
}

}  // namespace
}  // namespace vexo
