// The text reports of the DNS server list and of the whole DNS state.
#include "net/dnswrap_lookup.h"
#include "net/dnswrap_state.h"

#include "net/dnscache.h"
#include "net/dnslookup.h"
#include "runtime/error_util.h"
#include "runtime/mutex.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

#include <cstdio>
#include <sstream>

namespace vexo {

namespace {

void counterLine(std::ostringstream& out, const char* label, const std::atomic<uint32_t>& counter)
{
    out << label << counter.load(std::memory_order_relaxed) << '\n';
}

void fieldLine(std::ostringstream& out, const char* field, uint32_t value)
{
    char label[32];
    std::snprintf(label, sizeof(label), "%-17s", (std::string(field) + ":").c_str());
    out << label << value << '\n';
}

}  // namespace

std::string dnsSvrInfoText(const DnsSvrInfoPtr& info)
{
    if (!info)
        return "    NULL Object\n";
    std::ostringstream out;
    out << "IP:              " << info->address << '\n';
    out << "Status:          " << (info->alive ? "Alive" : "Dead") << '\n';
    fieldLine(out, "udpSuccess", info->udpSuccess);
    fieldLine(out, "tcpSuccess", info->tcpSuccess);
    fieldLine(out, "udpNoSuchName", info->udpNoSuchName);
    fieldLine(out, "tcpNoSuchName", info->tcpNoSuchName);
    fieldLine(out, "udpTruncations", info->udpTruncations);
    fieldLine(out, "tcpTruncations", info->tcpTruncations);
    fieldLine(out, "udpIOFailures", info->udpIOFailures);
    fieldLine(out, "tcpIOFailures", info->tcpIOFailures);
    fieldLine(out, "udpTimeouts", info->udpTimeouts);
    fieldLine(out, "tcpTimeouts", info->tcpTimeouts);
    fieldLine(out, "udpFailures", info->udpFailures);
    fieldLine(out, "tcpFailures", info->tcpFailures);
    fieldLine(out, "udpServerFail", info->udpServerFail);
    fieldLine(out, "tcpServerFail", info->tcpServerFail);
    out << "lastQueryTime:   " << ctimeString(&info->lastQueryTime) << '\n';
    out << "lastDnsCode:     " << info->lastDnsCode << '\n';
    // The stream's default format: six significant digits.
    out << "Average Time:    " << info->averageTime << " seconds\n";
    out << '\n';
    return out.str();
}

std::string dnsServersReport()
{
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    const DnsCounters& counters = state.counters;
    time_t lastSweep = state.lastSweepTime.load();
    std::ostringstream out;
    out << "=======DNS Server Info=======\n";
    out << "Last Sweep:    " << ctimeString(&lastSweep) << '\n';
    counterLine(out, "Total Sweeps:  ", counters.totalSweeps);
    counterLine(out, "Fast Sweeps:   ", counters.fastSweeps);
    counterLine(out, "Deep Sweeps:   ", counters.deepSweeps);
    counterLine(out, "Okay Sweeps:   ", counters.okaySweeps);
    counterLine(out, "Failed Sweeps: ", counters.failedSweeps);
    counterLine(out, "Cache Hits:    ", counters.cacheHits);
    counterLine(out, "Cache Misses:  ", counters.cacheMisses);
    counterLine(out, "DNS Flushes:   ", counters.dnsFlushes);
    out << '\n';
    out << "=======DNS Server List=======\n";
    for (const DnsSvrInfoPtr& info : state.serverList)
        out << dnsSvrInfoText(info);
    return out.str();
}

std::string DumpDnsState()
{
    std::string server;
    try {
        server = FindGoodDnsServer(false);
        // A favourite saved by another run that this list did not take
        // asks for a fresh sweep; its answer is not shown.
        if (loadSettingOrDefault("dns.server", "") != server)
            FindGoodDnsServer(true);
    } catch (const VEXOException&) {
        server = "<unavailable>";
    }
    std::string text;
    text += "=======DNS Servers State==========\n";
    text += " DNS Server Used: " + server + "\n";
    text += std::string(" DNS Status: ") + (isDnsAlive() ? "Up" : "Down") + "\n";
    text += "\n";
    text += dnsServersReport() + "\n";
    text += DumpDnsCache() + "\n";
    return text;
}

}  // namespace vexo
