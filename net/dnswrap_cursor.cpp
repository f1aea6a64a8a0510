// DnsServers: one lookup's snapshot of the server list and its walk, UDP
// then TCP per alive server, with every outcome recorded on the shared
// server statistics.
#include "net/dnswrap_state.h"

#include "net/dnsutil_looker.h"
#include "runtime/error_util.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"
#include "runtime/time_util.h"

namespace vexo {

DnsServers::DnsServers(bool forceSweep, bool deep)
    : m_cursor(m_servers.end()), m_queryAll(Props().getBool("dns.query.all.servers", true))
{
    load(forceSweep, deep);
}

DnsServers::~DnsServers() = default;

void DnsServers::load(bool forceSweep, bool deep)
{
    // Held through refresh, fill and sweep; a sweep's exception releases it.
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    refreshDnsServers();
    if (state.serverList.empty()) {
        fillDnsServers();
        sweep(deep);
    } else if (forceSweep) {
        sweep(deep);
    }
    m_servers = state.serverList;
    m_cursor = m_servers.begin();
}

DnsSvrInfoPtr DnsServers::nextAlive()
{
    {
        // `alive` is written by sweeps in other threads.
        Lock guard(dnsStateLock());
        while (m_cursor != m_servers.end() && !(*m_cursor && (*m_cursor)->alive))
            ++m_cursor;
    }
    m_queryStart = currentTimeSecs();
    return m_cursor == m_servers.end() ? nullptr : *m_cursor;
}

DnsSvrInfoPtr DnsServers::firstServer()
{
    m_cursor = m_servers.begin();
    DnsSvrInfoPtr result = nextAlive();
    m_answerCount = 0;
    m_atStart = false;
    return result;
}

bool DnsServers::canTryNext() const
{
    return (m_queryAll || m_lastCode != DNS_RCODE_NAME_ERROR) && m_cursor != m_servers.end();
}

DnsSvrInfoPtr DnsServers::nextServer()
{
    if (m_atStart)
        return firstServer();
    if (canTryNext()) {
        ++m_cursor;
        if (m_cursor != m_servers.end())
            return nextAlive();
    }
    return nullptr;
}

std::shared_ptr<NSLooker> newServerLooker(const std::string& address, bool tcp)
{
    std::shared_ptr<const ValueList> timeouts =
        tcp ? Props().getValueList("dns.tcp.timeout", "1") : Props().getValueList("dns.udp.timeouts", "1, 2, 4");
    return std::make_shared<NSLooker>(address, *timeouts, tcp);
}

std::shared_ptr<NSLooker> DnsServers::makeLooker(const DnsSvrInfoPtr& server, bool tcp)
{
    return server ? newServerLooker(server->address, tcp) : nullptr;
}

std::shared_ptr<NSLooker> DnsServers::firstLooker()
{
    DnsSvrInfoPtr server = firstServer();
    m_tcpRetry = false;
    return makeLooker(server, false);
}

std::shared_ptr<NSLooker> DnsServers::nextLooker()
{
    DnsSvrInfoPtr server;
    if (m_lastCode == DNS_RCODE_NAME_ERROR || m_tcpRetry) {
        m_tcpRetry = false;
        server = nextServer();
    } else {
        // The same server once more over TCP; queryStart stays, so the
        // recorded time covers both attempts.
        m_tcpRetry = true;
        if (m_cursor != m_servers.end())
            server = *m_cursor;
    }
    return makeLooker(server, m_tcpRetry);
}

bool DnsServers::countAnswer(uint16_t code)
{
    if (!outcomeIsAnswer(code))
        return false;
    ++m_answerCount;
    return true;
}

double DnsServers::recordResult(NSLooker& looker)
{
    double elapsed = elapsedSecs(m_queryStart);
    m_lastCode = looker.status;
    countAnswer(m_lastCode);

    Lock guard(dnsStateLock());
    if (m_cursor == m_servers.end() || !*m_cursor)
        return elapsed;
    DnsSvrInfoPtr info = *m_cursor;
    recordOutcome(*info, m_lastCode, looker.useTcp, elapsed);
    if (m_lastCode == DNS_RCODE_OK)
        setFavoriteDnsServer(info->address);
    return elapsed;
}

double DnsServers::recordFailure(NSLooker& looker, const VEXOException& failure)
{
    int failureClass = failure.errorClass();
    if (failureClass == errorClass("BadDataException")) {
        if (looker.status != DNS_CODE_BAD_SRV_NAME)
            looker.status = DNS_CODE_IO_FAILURE;
    } else if (failureClass == errorClass("TimeoutException")) {
        looker.status = DNS_CODE_TIMEOUT;
    } else if (failureClass == errorClass("TryAgainException")) {
        looker.status = DNS_CODE_TRUNCATED;
    } else {
        looker.status = DNS_CODE_IO_FAILURE;
    }
    return recordResult(looker);
}

void DnsServers::sweepIfNoAnswer()
{
    if (m_answerCount == 0)
        sweep(true);
}

}  // namespace vexo
