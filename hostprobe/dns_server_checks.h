// hostprobe's DNS server checks: the table of configured DNS servers, the
// UDP and TCP probes of one server, the per-server test "DNSPROBE", the
// health test "DNSCHECK" that chooses the run's resolver, and "SRVOPT".
// The entry points the driver runs (checkDnsHealth, checkServerOption) are
// declared in check_groups.h; the domain checks use the table and
// addDnsServerTable.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/dnswrap_entries.h"

namespace vexo {

class CheckOptions;
class Test;

// Result of one network probe, shared with the port probes.
constexpr int PROBE_ANSWERED = 0;  // answered, or the connection was made
constexpr int PROBE_TIMEOUT = 1;
constexpr int PROBE_FAILED = 2;    // refused or any other failure

// Classification of a DNS server by checkDnsHealth.
constexpr int DNS_SERVER_OK = 0;
constexpr int DNS_SERVER_MARGINAL = 1;
constexpr int DNS_SERVER_DEAD = 2;

// What the checks learned about one configured DNS server.
struct DnsServerInfo {
    std::string address;            // as configured
    std::string name;               // the server's own reverse name for itself; empty when none
    std::vector<int> udpResults;    // probe code of each UDP probe, in order
    std::vector<double> udpTimes;   // seconds each UDP probe took, same order
    int tcpResult = 0;              // probe code of the (last) TCP probe
    double tcpTime = 0.0;           // seconds it took
    int state = DNS_SERVER_OK;      // set by the classification
    bool tcpDead = false;           // the TCP probe failed; set by the classification
};

// Keyed by address text in byte order ("10.0.0.10" before "10.0.0.9"); every
// walk goes in key order. goodDnsServers points into it.
using DnsServerTable = std::map<std::string, DnsServerInfo>;
extern DnsServerTable dnsServerTable;

// Recursion desired for the probes' A queries: --recursive, or the value of
// "agentrix.dns.cachingserver" being exactly "true", "yes" or "1".
bool dnsProbeRecursion(const CheckOptions& options);

// One A query for the domain under test, 2-second wait; never throws.
// Returns PROBE_ANSWERED (also for a negative answer), PROBE_TIMEOUT or
// PROBE_FAILED.
int probeDnsUdp(const std::string& address, const CheckOptions& options);
int probeDnsTcp(const std::string& address, const CheckOptions& options);

// Probes every configured server ("dns.servers", else resolv.conf) into the
// table, one "DNSPROBE" test each, every address once, at most
// MAX_DNS_SERVERS of them. Returns the list as screened: the entries that
// are no address (none of them is probed) and the count left out.
DnsServerEntries probeDnsServers(DnsServerTable& table);

// The counts and choices of one classification.
struct DnsHealth {
    int good = 0;
    int marginal = 0;
    int dead = 0;
    DnsServerInfo* firstGood = nullptr;
    DnsServerInfo* firstMarginal = nullptr;
    std::vector<DnsServerInfo*> furtherGood;      // table order
    std::vector<DnsServerInfo*> furtherMarginal;  // table order
};

// Sets state and tcpDead of every entry against the threshold (strict
// comparisons) and counts them.
DnsHealth classifyDnsServers(DnsServerTable& table, double threshold);

// checkDnsHealth after the probes: the "DNSCHECK" test over dnsServerTable,
// the choice of dnsUdpClient, dnsTcpClient and goodDnsServers; true when a
// good or marginal server exists. Each ignored entry, and the count of
// servers left out, is a Warning comment ahead of the rest.
bool analyzeDnsHealth(const DnsServerEntries& screened = {});

// One comment per entry of dnsServerTable, in table order.
void addDnsServerTable(Test& test);

}  // namespace vexo
