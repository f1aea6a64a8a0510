// The process-wide list of DNS servers that every DNS query of the library
// goes through: where the list comes from ("dns.servers", else the
// "nameserver" lines of "/etc/resolv.conf"), the favourite at its front
// (kept across runs in the setting "dns.server"), per-server statistics, the
// cursor `DnsServers` with which one lookup walks the list, and the sweeps
// that test the servers and decide whether DNS is alive at all.
//
// Channel "dns.resolver". All state lives under the recursive
// dnsStateLock(); lock order: dnsStateLock, then the answer cache's mutex,
// then the configuration's or a queue's mutex. A sweep holds dnsStateLock
// through its network tests, so other threads wait for it.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>

class VEXOException;

namespace vexo {

class Mutex;
class NSLooker;

// Outcome codes of one query, as the query client leaves them in its
// `status`: 0-15 the reply's RCODE, or one of these.
constexpr uint16_t DNS_CODE_NONE = 0xFFFF;          // no exchange finished
constexpr uint16_t DNS_CODE_TIMEOUT = 0xFFFE;       // time-out
constexpr uint16_t DNS_CODE_TRUNCATED = 0xFFFD;     // truncated reply, retry over TCP
constexpr uint16_t DNS_CODE_IO_FAILURE = 0xFFFC;    // I/O or data failure
constexpr uint16_t DNS_CODE_BAD_SRV_NAME = 0xFFFB;  // SRV name that gives no query name
constexpr uint16_t DNS_RCODE_OK = 0;
constexpr uint16_t DNS_RCODE_SERVER_FAIL = 2;
constexpr uint16_t DNS_RCODE_NAME_ERROR = 3;

// One DNS server and its statistics. The same object is shared by the
// process-wide list and by every DnsServers that copied it; its fields are
// written only under dnsStateLock.
struct DnsSvrInfo {
    explicit DnsSvrInfo(std::string serverAddress) : address(std::move(serverAddress)) {}

    std::string address;  // as configured; the key of the favourite
    bool alive = true;    // result of the last sweep test of this server
    uint32_t udpSuccess = 0, tcpSuccess = 0;
    uint32_t udpNoSuchName = 0, tcpNoSuchName = 0;
    uint32_t udpTruncations = 0, tcpTruncations = 0;
    uint32_t udpIOFailures = 0, tcpIOFailures = 0;
    uint32_t udpTimeouts = 0, tcpTimeouts = 0;
    uint32_t udpFailures = 0, tcpFailures = 0;
    uint32_t udpServerFail = 0, tcpServerFail = 0;
    time_t lastQueryTime = 0;
    double averageTime = 0.0;  // seconds, creeps toward new samples
    uint16_t lastDnsCode = DNS_CODE_NONE;
};

using DnsSvrInfoPtr = std::shared_ptr<DnsSvrInfo>;
using DnsSvrList = std::list<DnsSvrInfoPtr>;

// Whether a query with this outcome got an answer (0, 3, 5-10, truncated).
bool outcomeIsAnswer(uint16_t code);
// The counter of info that an outcome lands on, by transport.
uint32_t& outcomeCounter(DnsSvrInfo& info, uint16_t code, bool tcp);
// Moves average toward elapsed by at most 0.000333 s; a first sample (an
// average of 0.0) is taken as it is.
void updateAverageTime(double& average, double elapsed);
// Records one outcome on info: stamp (the network clock), code, average and
// counter. Called with dnsStateLock held.
void recordOutcome(DnsSvrInfo& info, uint16_t code, bool tcp, double elapsed);

// The lock of all process-wide DNS server state (recursive, never destroyed).
Mutex& dnsStateLock();

// Tells whether the source of the list ("dns.servers" or resolv.conf) or its
// content changed since the last call. The first call never reports one.
// Called with dnsStateLock held.
bool newDnsServers();
// newDnsServers, and flushDnsServers when it reports a change.
bool refreshDnsServers();
// Forgets the list, the favourite, the alive state and the last sweep, and
// empties the answer cache.
void flushDnsServers();
// Builds the list from "dns.servers", else resolv.conf, and applies the
// saved favourite. Called with dnsStateLock held and the list empty.
void fillDnsServers();
// Moves the server with that address text to the front and makes it the
// favourite (or forgets the favourite when it is not listed); root saves it
// in the setting "dns.server" when it changed.
void setFavoriteDnsServer(const std::string& server);
// The alive state under dnsStateLock (isDnsAlive reads it without).
bool isDnsAliveLocked();

// Re-tests the servers when the alive or dead interval has passed since the
// last sweep (or always with force): deep while alive, fast while dead.
// Swallows every standard exception.
void resweepIfDue(bool force);
// resweepIfDue(false); returns the dead interval in seconds, the delay
// after which the caller comes back.
long checkDnsResweep();

// One element of "dns.sweep.pattern": "t"/"T" then the time-out's digits is
// TCP, any other letter UDP.
struct SweepStep {
    bool tcp = false;
    int timeout = 0;  // seconds; 0 when the rest holds no leading digits
};
// False for an element shorter than 2 characters.
bool parseSweepStep(const std::string& element, SweepStep& step);

// Tests the servers round by round along the sweep pattern and returns the
// selected server (the first to answer, or with deep the fastest of the
// round), which becomes the favourite. Rate limited: outside the start-up
// phase no more often than "dns.resweep.interval" (the favourite is
// returned instead), and while DNS is dead no more often than
// "dns.dead.resweep.interval". Raises DNSUnavailableException "DNS is down"
// when nothing answers or a limit refuses with no favourite.
std::string sweep(bool deep);
// Raises DNSUnavailableException while DNS is dead and the dead interval
// since the last sweep has not passed.
void checkDeadResweep();
// The order after a deep sweep: a answered its last test and b is slower.
bool compareServers(const DnsSvrInfoPtr& a, const DnsSvrInfoPtr& b);
// Asks the server for the A record of the own host name with one time-out;
// any reply means alive. Raises SystemException "cannot get my hostname"
// (after marking DNS dead) when the host name cannot be read.
bool IsDnsServerAlive(const std::string& address, int timeout, bool tcp);
// Records a new alive state: on a change only, logs it, sets the DNS-up
// flag and empties the answer cache.
void DnsAlive(bool alive);
// The favourite after loading the list (sweeping when forced); "" when the
// list holds servers but none is favourite yet. Raises SystemException "no
// live dns servers found" for an empty list, and the sweep's exceptions.
std::string FindGoodDnsServer(bool forceSweep);
// Forgets the list and builds it again with a fast sweep.
void resetDnsServers();

// The statistics report: sweep and cache counters, then every server.
std::string dnsServersReport();
// One server's block of the report; "    NULL Object" line for null.
std::string dnsSvrInfoText(const DnsSvrInfoPtr& info);

// A query client for one server with the configured time-outs:
// "dns.tcp.timeout" (default "1") over TCP, "dns.udp.timeouts" (default
// "1, 2, 4") over UDP.
std::shared_ptr<NSLooker> newServerLooker(const std::string& address, bool tcp);

// A snapshot of the list for one lookup and a cursor over it. Lives on the
// stack of one thread; every alive server is asked over UDP, then over TCP,
// then the next one (a name error moves on at once, and ends the walk when
// "dns.query.all.servers" is false).
class DnsServers {
public:
    // Loads the snapshot (refresh, fill and sweep as needed); the sweep's
    // DNSUnavailableException leaves the constructor.
    DnsServers(bool forceSweep, bool deep);
    virtual ~DnsServers();
    DnsServers(const DnsServers&) = delete;
    DnsServers& operator=(const DnsServers&) = delete;

    void load(bool forceSweep, bool deep);

    DnsSvrInfoPtr firstServer();
    DnsSvrInfoPtr nextServer();
    DnsSvrInfoPtr nextAlive();
    bool canTryNext() const;

    // A query client for the server with the configured time-outs; null for
    // a null server.
    std::shared_ptr<NSLooker> makeLooker(const DnsSvrInfoPtr& server, bool tcp);
    std::shared_ptr<NSLooker> firstLooker();
    // The same server over TCP after a UDP query, else the next server.
    std::shared_ptr<NSLooker> nextLooker();

    // Records the looker's status on the current server; returns the
    // seconds since the server was chosen. A code 0 makes it the favourite.
    double recordResult(NSLooker& looker);
    // Sets the looker's status from the class of the failure, then
    // recordResult.
    double recordFailure(NSLooker& looker, const VEXOException& failure);
    bool countAnswer(uint16_t code);
    // A deep sweep when no query of this lookup got an answer.
    void sweepIfNoAnswer();

    const DnsSvrList& servers() const noexcept { return m_servers; }
    uint16_t lastCode() const noexcept { return m_lastCode; }
    uint32_t answerCount() const noexcept { return m_answerCount; }
    bool queryAll() const noexcept { return m_queryAll; }
    bool tcpRetry() const noexcept { return m_tcpRetry; }

private:
    DnsSvrList m_servers;
    DnsSvrList::iterator m_cursor;
    bool m_atStart = true;
    double m_queryStart = 0.0;
    uint16_t m_lastCode = DNS_CODE_NONE;
    bool m_queryAll = true;
    bool m_tcpRetry = false;
    uint32_t m_answerCount = 0;
};

}  // namespace vexo
