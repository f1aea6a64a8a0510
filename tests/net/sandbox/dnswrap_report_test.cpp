// The server list report and the DNS state dump, byte for byte, with the
// time zone at UTC and the stamps put at fixed values.
#include "../dnslist_env.h"

#include "tests/support/dnsmasq.h"
#include "net/dnswrap_lookup.h"

#include <stdlib.h>

#include <gtest/gtest.h>

using namespace vexo;
using namespace vexo::test::dnslist;
using vexo::test::Dnsmasq;

namespace {

constexpr time_t FIXED_SWEEP = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC

void utc()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

std::string serverBlock(const std::string& address, const char* status, const std::string& counters,
                        const char* when, const char* code, const char* average)
{
    return "IP:              " + address + "\n" + "Status:          " + status + "\n" + counters +
           "lastQueryTime:   " + when + "\n" + "lastDnsCode:     " + code + "\n" + "Average Time:    " + average +
           " seconds\n\n";
}

std::string counterLines(uint32_t tcpSuccess, uint32_t tcpTimeouts)
{
    return "udpSuccess:      0\n"
           "tcpSuccess:      " + std::to_string(tcpSuccess) + "\n"
           "udpNoSuchName:   0\n"
           "tcpNoSuchName:   0\n"
           "udpTruncations:  0\n"
           "tcpTruncations:  0\n"
           "udpIOFailures:   0\n"
           "tcpIOFailures:   0\n"
           "udpTimeouts:     0\n"
           "tcpTimeouts:     " + std::to_string(tcpTimeouts) + "\n"
           "udpFailures:     0\n"
           "tcpFailures:     0\n"
           "udpServerFail:   0\n"
           "tcpServerFail:   0\n";
}

}  // namespace

TEST(DnsReports, ServerListAndStateAfterASweep)
{
    netSandbox("dns.servers: 127.0.0.4 127.0.0.3 127.0.0.1\n").run([] {
        utc();
        Dnsmasq three("127.0.0.3");
        three.start();
        ASSERT_EQ(FindGoodDnsServer(false), "127.0.0.3");
        {
            // The sweep's stamps and times are real; fix them for the text.
            Lock guard(dnsStateLock());
            dnsState().lastSweepTime = FIXED_SWEEP;
            serverInfo("127.0.0.3")->lastQueryTime = FIXED_SWEEP - 1;
            serverInfo("127.0.0.3")->averageTime = 0.0123456789;
            serverInfo("127.0.0.4")->lastQueryTime = FIXED_SWEEP - 2;
            serverInfo("127.0.0.4")->averageTime = 0.5;
        }
        const std::string report =
            "=======DNS Server Info=======\n"
            "Last Sweep:    Tue Nov 14 22:13:20 2023\n"
            "Total Sweeps:  1\n"
            "Fast Sweeps:   1\n"
            "Deep Sweeps:   0\n"
            "Okay Sweeps:   1\n"
            "Failed Sweeps: 0\n"
            "Cache Hits:    0\n"
            "Cache Misses:  0\n"
            "DNS Flushes:   0\n"
            "\n"
            "=======DNS Server List=======\n" +
            serverBlock("127.0.0.3", "Alive", counterLines(1, 0), "Tue Nov 14 22:13:19 2023", "0", "0.0123457") +
            serverBlock("127.0.0.4", "Dead", counterLines(0, 1), "Tue Nov 14 22:13:18 2023", "65534", "0.5") +
            serverBlock("127.0.0.1", "Alive", counterLines(0, 0), "Thu Jan  1 00:00:00 1970", "65535", "0");
        EXPECT_EQ(dnsServersReport(), report);

        const std::string state = "=======DNS Servers State==========\n"
                                  " DNS Server Used: 127.0.0.3\n"
                                  " DNS Status: Up\n"
                                  "\n" +
                                  report + "\n" + "=======DNS Cache contents==========\n" + "\n";
        EXPECT_EQ(DumpDnsState(), state);
    });
}

TEST(DnsReports, StateWithoutAnyServer)
{
    vexo::test::Sandbox sb = netSandbox("");
    sb.seed("/etc/resolv.conf", "search corp.test\n");
    sb.run([] {
        utc();
        clockAt(FIXED_SWEEP, 0);
        // The report's own sweep takes the clock's time: the fixed start,
        // or one second on when the real clock ticked since it was set.
        const std::string dump = DumpDnsState();
        const time_t swept = dnsState().lastSweepTime;
        EXPECT_TRUE(swept == FIXED_SWEEP || swept == FIXED_SWEEP + 1) << swept;
        char sweptText[32] = {};
        ::strftime(sweptText, sizeof sweptText, "%a %b %e %H:%M:%S %Y", ::gmtime(&swept));
        const std::string state = "=======DNS Servers State==========\n"
                                  " DNS Server Used: <unavailable>\n"
                                  " DNS Status: Down\n"
                                  "\n"
                                  "=======DNS Server Info=======\n"
                                  "Last Sweep:    " + std::string(sweptText) + "\n" +
                                  "Total Sweeps:  1\n"
                                  "Fast Sweeps:   1\n"
                                  "Deep Sweeps:   0\n"
                                  "Okay Sweeps:   0\n"
                                  "Failed Sweeps: 1\n"
                                  "Cache Hits:    0\n"
                                  "Cache Misses:  0\n"
                                  "DNS Flushes:   0\n"
                                  "\n"
                                  "=======DNS Server List=======\n"
                                  "\n"
                                  "=======DNS Cache contents==========\n"
                                  "\n";
        EXPECT_EQ(dump, state);
        setNetClockOffset(0);
    });
}
