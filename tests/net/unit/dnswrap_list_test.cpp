// The server list's pure pieces: the sweep pattern, the outcome table, the
// average's creep, the order after a deep sweep, one server's report block,
// and the parsing of service names.
#include "net/findsrv.h"
#include "net/dnswrap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace vexo;

namespace {

// Checks the functions behind the server list one at a time, on values built in memory and without
// sending a query. Tables drive the sweep pattern, the outcome codes and the service names; the
// average, the ordering and the report block have tests of their own. DnsSvrInfo ties much of it
// together: an outcome code selects one of its counters, recordOutcome also stamps its code, time
// and average, compareServers ranks by code and average, and dnsSvrInfoText prints it all. The
// report tests run with the zone set to UTC, because the block shows a calendar time.
struct PatternCase {
    const char* element;
    bool valid;
    bool tcp;
    int timeout;
};

class SweepPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(SweepPattern, Element)
{
    const PatternCase& c = GetParam();
    SweepStep step;
    ASSERT_EQ(parseSweepStep(c.element, step), c.valid);
    // For a refused element only the return value counts; the tcp and timeout columns of those
    // rows are fillers.
    if (c.valid) {
        EXPECT_EQ(step.tcp, c.tcp);
        EXPECT_EQ(step.timeout, c.timeout);
    }
}

// An element needs at least two characters. The first selects TCP when it is t or T, and anything
// else means UDP, even x. The rest is read as a number up to the first non-digit, so "T12s" gives
// 12 and "tx" gives 0 while still being valid.
INSTANTIATE_TEST_SUITE_P(Elements, SweepPattern,
                         testing::Values(PatternCase{"U3", true, false, 3}, PatternCase{"t", false, false, 0},
                                         PatternCase{"tx", true, true, 0}, PatternCase{"t1", true, true, 1},
                                         PatternCase{"T12s", true, true, 12}, PatternCase{"u2", true, false, 2},
                                         PatternCase{"", false, false, 0}, PatternCase{"x9", true, false, 9}));

// The counters are given as pointers to members, so a row names a field of DnsSvrInfo without
// needing an object.
struct OutcomeCase {
    uint16_t code;
    bool answer;
    uint32_t DnsSvrInfo::*udpCounter;
    uint32_t DnsSvrInfo::*tcpCounter;
};

class OutcomeTable : public testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTable, CounterAndAnswer)
{
    const OutcomeCase& c = GetParam();
    EXPECT_EQ(outcomeIsAnswer(c.code), c.answer) << c.code;
    DnsSvrInfo info("192.0.2.1");
    // Compares addresses, not values: all counters of a new object are 0, so equal values would
    // not tell which one was chosen. It also requires outcomeCounter to return a reference into
    // info, not a copy.
    EXPECT_EQ(&outcomeCounter(info, c.code, false), &(info.*c.udpCounter)) << c.code;
    EXPECT_EQ(&outcomeCounter(info, c.code, true), &(info.*c.tcpCounter)) << c.code;
}

// Being an answer and having a counter are separate matters. Codes 5 and 10 are answers yet count
// under failures, while 11 counts there and is no answer. Codes with no counter of their own, such
// as 4 or 0xFFFB, fall back to failures. The truncation code 0xFFFD counts as an answer, unlike
// its neighbours for timeouts and I/O failures.
INSTANTIATE_TEST_SUITE_P(
    Codes, OutcomeTable,
    testing::Values(OutcomeCase{0, true, &DnsSvrInfo::udpSuccess, &DnsSvrInfo::tcpSuccess},
                    OutcomeCase{1, false, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{2, false, &DnsSvrInfo::udpServerFail, &DnsSvrInfo::tcpServerFail},
                    OutcomeCase{3, true, &DnsSvrInfo::udpNoSuchName, &DnsSvrInfo::tcpNoSuchName},
                    OutcomeCase{4, false, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{5, true, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{10, true, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{11, false, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{15, false, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{0xFFFF, false, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures},
                    OutcomeCase{0xFFFE, false, &DnsSvrInfo::udpTimeouts, &DnsSvrInfo::tcpTimeouts},
                    OutcomeCase{0xFFFD, true, &DnsSvrInfo::udpTruncations, &DnsSvrInfo::tcpTruncations},
                    OutcomeCase{0xFFFC, false, &DnsSvrInfo::udpIOFailures, &DnsSvrInfo::tcpIOFailures},
                    OutcomeCase{0xFFFB, false, &DnsSvrInfo::udpFailures, &DnsSvrInfo::tcpFailures}));

TEST(AverageTime, CreepsByAtMostAThirdOfAMillisecond)
{
    double average = 0.0;
    // An average of 0 means there is no sample yet, so the first time is taken over whole.
    updateAverageTime(average, 0.2);
    EXPECT_DOUBLE_EQ(average, 0.2);
    updateAverageTime(average, 1.2);
    // A sample a full second above the average moves it by only 0.000333. The tolerance of 1e-9
    // matters: an exact third of a millisecond would end about 3.3e-7 higher and fail.
    EXPECT_NEAR(average, 0.200333, 1e-9);
    updateAverageTime(average, 0.0001);
    // A very short sample pulls the average down by 0.0001, less than the largest step of
    // 0.000333.
    EXPECT_NEAR(average, 0.200233, 1e-9);
    // A sample equal to the average must leave it where it is.
    updateAverageTime(average, average);
    EXPECT_NEAR(average, 0.200233, 1e-9);
}

TEST(RecordOutcome, StampsCodeAverageAndCounter)
{
    DnsSvrInfo info("192.0.2.1");
    // The object is new, so its average is still 0 and 0.5 is taken over unchanged. The flag true
    // selects the TCP counter.
    recordOutcome(info, DNS_CODE_TIMEOUT, true, 0.5);
    EXPECT_EQ(info.tcpTimeouts, 1u);
    EXPECT_EQ(info.lastDnsCode, DNS_CODE_TIMEOUT);
    EXPECT_DOUBLE_EQ(info.averageTime, 0.5);
    // The time starts at 0, so any positive value proves that the call stamped it.
    EXPECT_GT(info.lastQueryTime, 0);
}

TEST(CompareServers, AnsweringAndFasterFirst)
{
    auto fast = std::make_shared<DnsSvrInfo>("a");
    auto slow = std::make_shared<DnsSvrInfo>("b");
    fast->lastDnsCode = 0;
    fast->averageTime = 0.1;
    slow->lastDnsCode = 0;
    slow->averageTime = 0.3;
    EXPECT_TRUE(compareServers(fast, slow));
    EXPECT_FALSE(compareServers(slow, fast));
    // list.sort needs a strict order, in which no element comes before itself.
    EXPECT_FALSE(compareServers(fast, fast));
    // A server whose last test failed never goes first.
    fast->lastDnsCode = DNS_CODE_TIMEOUT;
    EXPECT_FALSE(compareServers(fast, slow));

    // The slower server is put first, so the sort has to move something. The list holds shared
    // pointers, which is why the code reset on the next line still reaches the entry.
    DnsSvrList list{slow, fast};
    fast->lastDnsCode = 0;
    list.sort(compareServers);
    EXPECT_EQ(list.front()->address, "a");
}

// Puts the process into UTC for one test and restores the earlier zone afterwards. The report
// prints lastQueryTime in local time, so without this the expected dates would depend on the
// machine.
class UtcZone : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        // The text is copied because the setenv call below may overwrite or release the memory
        // that getenv pointed to.
        if (m_hadTz)
            m_savedTz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different zones to the C library, so the variable is
        // removed again if it was not there before.
        if (m_hadTz)
            ::setenv("TZ", m_savedTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

TEST_F(UtcZone, NeverAskedServerBlock)
{
    auto info = std::make_shared<DnsSvrInfo>("192.0.2.53");
    // Fixes the whole block: names padded to 17 columns, the order of the lines and the closing
    // empty line. It also fixes the defaults of a new server, which counts as alive, with code
    // 65535 (0xFFFF) and query time 0, printed as the start of 1970.
    const std::string expected =
        "IP:              192.0.2.53\n"
        "Status:          Alive\n"
        "udpSuccess:      0\n"
        "tcpSuccess:      0\n"
        "udpNoSuchName:   0\n"
        "tcpNoSuchName:   0\n"
        "udpTruncations:  0\n"
        "tcpTruncations:  0\n"
        "udpIOFailures:   0\n"
        "tcpIOFailures:   0\n"
        "udpTimeouts:     0\n"
        "tcpTimeouts:     0\n"
        "udpFailures:     0\n"
        "tcpFailures:     0\n"
        "udpServerFail:   0\n"
        "tcpServerFail:   0\n"
        "lastQueryTime:   Thu Jan  1 00:00:00 1970\n"
        "lastDnsCode:     65535\n"
        "Average Time:    0 seconds\n"
        "\n";
    EXPECT_EQ(dnsSvrInfoText(info), expected);
    // A null pointer yields a text of its own instead of a crash.
    EXPECT_EQ(dnsSvrInfoText(nullptr), "    NULL Object\n");
}

TEST_F(UtcZone, AskedServerBlock)
{
    auto info = std::make_shared<DnsSvrInfo>("192.0.2.53");
    info->alive = false;
    // Above 2147483647, so a signed conversion in the report would print a negative number.
    info->tcpTimeouts = 4000000000u;
    // One day plus 3661 seconds, that is 1 h 1 min 1 s, hence Jan 2 01:01:01.
    info->lastQueryTime = 86400 + 3661;
    info->lastDnsCode = 3;
    info->averageTime = 0.2003331234;
    std::string text = dnsSvrInfoText(info);
    EXPECT_NE(text.find("Status:          Dead\n"), std::string::npos);
    EXPECT_NE(text.find("tcpTimeouts:     4000000000\n"), std::string::npos);
    EXPECT_NE(text.find("lastQueryTime:   Fri Jan  2 01:01:01 1970\n"), std::string::npos);
    EXPECT_NE(text.find("lastDnsCode:     3\n"), std::string::npos);
    // Six significant digits are printed. Fixed decimals would also give this text, but not the
    // plain "0 seconds" of the server never asked.
    EXPECT_NE(text.find("Average Time:    0.200333 seconds\n"), std::string::npos);
}

struct ServiceCase {
    const char* name;
    bool globalCatalog;
    int port;
    const char* key;
};

class ServiceNames : public testing::TestWithParam<ServiceCase> {};

// Takes each name through both steps, since srvOverrideKey works on the parsed result and not on
// the name.
TEST_P(ServiceNames, TypePortAndKey)
{
    const ServiceCase& c = GetParam();
    SrvServiceName service = parseSrvServiceName(c.name);
    EXPECT_EQ(service.globalCatalog, c.globalCatalog);
    EXPECT_EQ(service.port, c.port);
    EXPECT_EQ(srvOverrideKey(service), c.key);
}

// The first label alone sets type and port; an unknown one gives port 0. A site label and "_sites"
// are dropped from the domain, so Branch does not appear in the key, and the domain is put in
// lower case. The key has just two forms: "gc" for the global catalog and "dc" for everything
// else, Kerberos included.
INSTANTIATE_TEST_SUITE_P(
    Parsing, ServiceNames,
    testing::Values(ServiceCase{"_ldap._tcp.Example.COM", false, 389, "dns.dc.example.com"},
                    ServiceCase{"_gc._tcp.example.com", true, 3268, "dns.gc.example.com"},
                    ServiceCase{"_ldap._tcp.Branch._sites.example.com", false, 389, "dns.dc.example.com"},
                    ServiceCase{"_kerberos._tcp.example.com", false, 88, "dns.dc.example.com"},
                    ServiceCase{"_kpasswd._tcp.example.com", false, 464, "dns.dc.example.com"},
                    ServiceCase{"_kerberos._udp._tcp.example.com", false, 88, "dns.dc.example.com"},
                    ServiceCase{"_http._tcp.example.com", false, 0, "dns.dc.example.com"},
                    // The type test is case-sensitive, the domain is not.
                    ServiceCase{"_GC._tcp.Example.com", false, 0, "dns.dc.example.com"},
                    ServiceCase{"_gc._tcp.Site1._SITES.Corp.Example", true, 3268, "dns.gc.corp.example"}));

TEST(SrvEntry, PriorityAndWeightAreUnsigned)
{
    SrvEntry entry;
    // In a signed 16-bit field 40000 would turn into -25536 and rank before 10, which the
    // comparison below would catch.
    entry.priority = 40000;
    entry.weight = 65535;
    EXPECT_EQ(entry.priority, 40000);
    EXPECT_GT(entry.priority, 10);
    EXPECT_EQ(entry.weight, 65535);
    EXPECT_TRUE(entry.extra.empty());
}

}  // namespace
