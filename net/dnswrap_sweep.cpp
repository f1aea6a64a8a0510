// Sweeps: testing the servers along the sweep pattern, their rate limits,
// the alive test of one server, and the operations built on a sweep.
#include "net/dnswrap_state.h"

#include "net/dnslookup.h"
#include "net/dnsutil_looker.h"
#include "runtime/errno_text.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "net/netclock.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/time_util.h"
#include "net/dns_logger.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace vexo {

namespace {

constexpr const char* DEFAULT_PATTERN = "t1,u1,u1,t2,u2,u2";
constexpr double NO_ANSWER_YET = 9999999.0;

[[noreturn]] void throwDnsDown(int line)
{
    throw DNSUnavailableException(__FILE__, line, "DNS is down", -1);
}

// A count key's text through the unsigned conversion; def when empty.
unsigned long countSetting(const char* key, unsigned long def)
{
    std::string text = Props().getValue(key);
    return text.empty() ? def : stringToULong(text.c_str());
}

std::string programName()
{
    if (program_invocation_short_name == nullptr || program_invocation_short_name[0] == '\0')
        detect_progname();
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

// The agent limits the servers tested per round while it starts on a
// joined host, so a long list of dead servers does not hold it up.
bool startupServerLimitApplies(unsigned long serverLimit)
{
    return serverLimit > 0 && containsIgnoreCase(programName(), "agentrix") && joined();
}

}  // namespace

bool parseSweepStep(const std::string& element, SweepStep& step)
{
    if (element.size() < 2)
        return false;
    step.tcp = element[0] == 't' || element[0] == 'T';
    long timeout = 0;
    for (std::size_t i = 1; i < element.size() && std::isdigit(static_cast<unsigned char>(element[i])); ++i)
        timeout = std::min<long>(timeout * 10 + (element[i] - '0'), INT_MAX);
    step.timeout = static_cast<int>(timeout);
    return true;
}

bool compareServers(const DnsSvrInfoPtr& a, const DnsSvrInfoPtr& b)
{
    return a->lastDnsCode == DNS_RCODE_OK && b->averageTime > a->averageTime;
}

void checkDeadResweep()
{
    DnsState& state = dnsState();
    if (state.dnsAliveState.load())
        return;
    long dead = Props().getTime("dns.dead.resweep.interval", 's', 60);
    if (netNow() - state.lastSweepTime.load() >= dead)
        return;
    throwDnsDown(__LINE__);
}

bool IsDnsServerAlive(const std::string& address, int timeout, bool tcp)
{
    char host[264] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0) {
        DnsAlive(false);
        throw SystemException(__FILE__, __LINE__, "cannot get my hostname", 0);
    }
    bool recursion = Props().getBool("agentrix.dns.cachingserver", false);
    try {
        NSLooker looker(address, timeout, tcp);
        looker.lookup(host, recursion);
        return true;
    } catch (const BSDSocketsException& e) {
        VEXO_LOG(detail::dnsLogger(), Logger::WARN, "DNS server %s is down. (ErrCode: %d) : %s", address.c_str(),
                 e.rc(), errnoText(e.rc()).c_str());
    } catch (const std::exception& e) {
        VEXO_LOG(detail::dnsLogger(), Logger::WARN, "DNS server %s is down. (err: %s) ", address.c_str(), e.what());
    }
    return false;
}

std::string sweep(bool deep)
{
    Properties& props = Props();
    unsigned long serverLimit = countSetting("dns.startup.server.sweep.count", 0);
    unsigned long startupSweeps = countSetting("dns.startup.sweep.count", 10);
    long resweep = props.getTime("dns.resweep.interval", 's', 5);
    bool agentLimit = startupServerLimitApplies(serverLimit);

    // Held through every network test of the sweep.
    Lock guard(dnsStateLock());
    DnsState& state = dnsState();
    DnsCounters& counters = state.counters;

    if (counters.totalSweeps.load() > startupSweeps && netNow() - state.lastSweepTime.load() < resweep) {
        if (!state.favoriteServer.empty())
            return state.favoriteServer;
        throwDnsDown(__LINE__);
    }
    checkDeadResweep();
    bump(deep ? counters.deepSweeps : counters.fastSweeps);

    std::string selected;
    double best = NO_ANSWER_YET;
    std::shared_ptr<const ValueList> pattern = props.getValueList("dns.sweep.pattern", DEFAULT_PATTERN);
    for (const std::string& element : *pattern) {
        SweepStep step;
        if (!parseSweepStep(element, step)) {
            VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "invalid sweep pattern : %s", element.c_str());
            continue;
        }
        unsigned long position = 0;
        for (const DnsSvrInfoPtr& server : state.serverList) {
            if (agentLimit && position == serverLimit && counters.totalSweeps.load() <= startupSweeps) {
                VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "Ending DNS sweep at startup after %d servers",
                         static_cast<int>(serverLimit));
                break;
            }
            ++position;
            if (!server)
                continue;
            double start = currentTimeSecs();
            bool alive = IsDnsServerAlive(server->address, step.timeout, step.tcp);
            server->alive = alive;
            double elapsed = elapsedSecs(start);
            if (alive) {
                recordOutcome(*server, DNS_RCODE_OK, step.tcp, elapsed);
                VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "DNS server %s responded in %f sec",
                         server->address.c_str(), elapsed);
                if (elapsed < best) {
                    selected = server->address;
                    best = elapsed;
                    if (!deep)
                        break;
                }
            } else {
                recordOutcome(*server, DNS_CODE_TIMEOUT, step.tcp, elapsed);
                VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "DNS server %s is dead. Gaveup after %f sec",
                         server->address.c_str(), elapsed);
            }
        }
        if (!selected.empty())
            break;
    }

    bump(counters.totalSweeps);
    state.lastSweepTime.store(netNow());
    if (selected.empty()) {
        bump(counters.failedSweeps);
        DnsAlive(false);
        VEXO_LOG(detail::dnsLogger(), Logger::WARN, "No working DNS servers found during %s sweep",
                 deep ? "Deep" : "Fast");
        throwDnsDown(__LINE__);
    }
    if (deep) {
        // A stable merge of the linked list; the order is not strict when a
        // failed server is faster than one that answered.
        state.serverList.sort([](const DnsSvrInfoPtr& a, const DnsSvrInfoPtr& b) {
            return a && b && compareServers(a, b);
        });
    }
    bump(counters.okaySweeps);
    setFavoriteDnsServer(selected);
    DnsAlive(true);
    VEXO_LOG(detail::dnsLogger(), Logger::DEBUG, "selected %s", selected.c_str());
    return selected;
}

std::string FindGoodDnsServer(bool forceSweep)
{
    DnsServers servers(forceSweep, false);
    VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "FindGoodDnsServer: forceSweep = %s", forceSweep ? "true" : "false");
    std::string result;
    {
        Lock guard(dnsStateLock());
        result = dnsState().favoriteServer;
    }
    if (servers.servers().empty())
        throw SystemException(__FILE__, __LINE__, "no live dns servers found", 0);
    VEXO_LOG(detail::dnsLogger(), Logger::TRACE, "FindGoodDnsServer: %s", result.c_str());
    return result;
}

void resetDnsServers()
{
    DnsServers servers(false, false);
    flushDnsServers();
    servers.load(true, false);
}

void resweepIfDue(bool force)
{
    DnsState& state = dnsState();
    long dead = Props().getTime("dns.dead.resweep.interval", 's', 60);
    long alive = Props().getTime("dns.alive.resweep.interval", 's', 3600);
    bool aliveNow = state.dnsAliveState.load();
    if (!force && netNow() - state.lastSweepTime.load() <= (aliveNow ? alive : dead))
        return;
    try {
        DnsServers servers(true, aliveNow);
    } catch (const std::exception&) {
        // The next periodic call tries again.
    }
}

long checkDnsResweep()
{
    resweepIfDue(false);
    return Props().getTime("dns.dead.resweep.interval", 's', 60);
}

}  // namespace vexo
