// The process-wide DNS server state, its lock, the alive state and the
// per-server outcome bookkeeping.
#include "net/dnswrap_state.h"

#include "net/dnscache.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "runtime/no_destructor.h"
#include "net/dns_logger.h"

#include <algorithm>

namespace vexo {

namespace {

constexpr double AVERAGE_STEP = 0.000333;

}  // namespace

DnsState& dnsState()
{
    static NoDestructor<DnsState> state;
    return *state;
}

Mutex& dnsStateLock()
{
    static NoDestructor<Mutex> lock;
    return *lock;
}

bool isDnsAliveLocked()
{
    Lock guard(dnsStateLock());
    return dnsState().dnsAliveState.load();
}

void DnsAlive(bool alive)
{
    DnsState& state = dnsState();
    if (alive == state.dnsAliveState.load())
        return;
    VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "%s", alive ? "DNS is alive" : "DNS is dead");
    setDnsUp(alive);
    // No answer cached under the old state may survive the change.
    FlushDnsCache();
    state.dnsAliveState.store(alive);
}

void flushDnsServers()
{
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    state.serverList.clear();
    state.favoriteServer.clear();
    state.dnsAliveState.store(false);
    state.lastSweepTime.store(0);
    FlushDnsCache();
    bump(state.counters.dnsFlushes);
}

bool outcomeIsAnswer(uint16_t code)
{
    switch (code) {
    case DNS_RCODE_OK:
    case DNS_RCODE_NAME_ERROR:
    case DNS_CODE_TRUNCATED:
        return true;
    default:
        return code >= 5 && code <= 10;
    }
}

uint32_t& outcomeCounter(DnsSvrInfo& info, uint16_t code, bool tcp)
{
    switch (code) {
    case DNS_RCODE_OK:
        return tcp ? info.tcpSuccess : info.udpSuccess;
    case DNS_RCODE_SERVER_FAIL:
        return tcp ? info.tcpServerFail : info.udpServerFail;
    case DNS_RCODE_NAME_ERROR:
        return tcp ? info.tcpNoSuchName : info.udpNoSuchName;
    case DNS_CODE_TIMEOUT:
        return tcp ? info.tcpTimeouts : info.udpTimeouts;
    case DNS_CODE_TRUNCATED:
        return tcp ? info.tcpTruncations : info.udpTruncations;
    case DNS_CODE_IO_FAILURE:
        return tcp ? info.tcpIOFailures : info.udpIOFailures;
    default:
        return tcp ? info.tcpFailures : info.udpFailures;
    }
}

void updateAverageTime(double& average, double elapsed)
{
    if (average == 0.0)
        average = elapsed;
    else if (elapsed > average)
        average += std::min(AVERAGE_STEP, elapsed);
    else if (elapsed < average)
        average -= std::min(AVERAGE_STEP, elapsed);
}

void recordOutcome(DnsSvrInfo& info, uint16_t code, bool tcp, double elapsed)
{
    info.lastQueryTime = netNow();
    info.lastDnsCode = code;
    updateAverageTime(info.averageTime, elapsed);
    ++outcomeCounter(info, code, tcp);
}

}  // namespace vexo
