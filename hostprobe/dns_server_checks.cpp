// The DNS server checks: every configured server is probed over UDP and TCP
// and classified, the first good (else marginal) one becomes the run's
// resolver.
#include "hostprobe/dns_server_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <thread>

#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"
#include "net/dnsutil.h"
#include "net/dnswrap_entries.h"
#include "runtime/error_util.h"
#include "net/kivaddrinfo.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "wire/netbuf.h"

namespace vexo {

DnsServerTable dnsServerTable;

namespace {

const char CACHING_SERVER_KEY[] = "agentrix.dns.cachingserver";
const int PROBE_WAIT_SECONDS = 2;
const int RESOLVER_WAIT_SECONDS = 10;
const int UDP_PROBES = 5;
// Socket-layer code of a TCP connect or receive that ran out of time.
const int SOCKET_TIMEOUT_CODE = 62;

const char* failureWord(int code) {
    return code == PROBE_TIMEOUT ? "timeout" : "rejected";
}

int probeDns(const std::string& address, const CheckOptions& options, bool useTcp) {
    spinnerTick();
    try {
        NSLooker looker(address, PROBE_WAIT_SECONDS, useTcp);
        looker.lookup(options.domain, dnsProbeRecursion(options));
    } catch (const NotFoundException&) {
        // A negative answer is an answer.
    } catch (const KerberosException&) {
        // No random bytes for the query's ID: nothing was sent, so the
        // server is not to blame.
        throw;
    } catch (const TimeoutException&) {
        return PROBE_TIMEOUT;
    } catch (const BSDSocketsException& e) {
        // TCP reports its time-outs through the socket layer.
        return e.rc() == SOCKET_TIMEOUT_CODE ? PROBE_TIMEOUT : PROBE_FAILED;
    } catch (...) {
        return PROBE_FAILED;
    }
    spinnerTick();
    return PROBE_ANSWERED;
}

// The server's name for its own address, asked of the server itself; every
// failure leaves the name as it was.
void lookUpServerName(DnsServerInfo& info) {
    in_addr address {};
    if (::inet_pton(AF_INET, info.address.c_str(), &address) != 1) {
        return;
    }
    try {
        NSLooker looker(info.address, PROBE_WAIT_SECONDS, false);
        HostentPtr host = looker.lookupPtr(address.s_addr, true);
        if (host && !host->name.empty()) {
            info.name = host->name;
        }
    } catch (const std::exception&) {
        // No name: the line shows the bare address.
    }
}

// Runs one probe between spinner ticks and clock readings; returns the code
// and the seconds it took.
int timedProbe(int (*probe)(const std::string&, const CheckOptions&), const std::string& address,
               double& seconds) {
    spinnerTick();
    double start = nowSeconds();
    int code = probe(address, *settings);
    spinnerTick();
    seconds = nowSeconds() - start;
    return code;
}

void printProbe(const char* transport, int code, double seconds) {
    if (code == PROBE_ANSWERED) {
        logLine() << std::fixed << std::setprecision(4) << transport << " OK, response time = " << seconds << '\n';
    } else {
        logLine() << transport << " probe failed: " << failureWord(code) << '\n';
    }
}

void probeOneServer(DnsServerTable& table, const std::string& address) {
    Test test("DNSPROBE", "Probe DNS server " + address);
    spinnerTick();
    IndentScope indent(4);  // ends before the test does
    logLine() << address;
    DnsServerInfo& info = table[address];
    info.address = address;
    spinnerTick();

    lookUpServerName(info);
    if (!info.name.empty()) {
        std::clog << " (" << info.name << ")";
    }
    std::clog << '\n';

    spinnerTick();
    indentLevel += 4;
    bool udpAnswered = false;
    for (int i = 0; i < UDP_PROBES; ++i) {
        double seconds = 0.0;
        int code = timedProbe(probeDnsUdp, address, seconds);
        info.udpResults.push_back(code);
        info.udpTimes.push_back(seconds);
        printProbe("UDP", code, seconds);
        if (code == PROBE_ANSWERED) {
            udpAnswered = true;
        } else {
            std::clog.flush();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    double seconds = 0.0;
    info.tcpResult = timedProbe(probeDnsTcp, address, seconds);
    info.tcpTime = seconds;
    printProbe("TCP", info.tcpResult, seconds);
    std::clog.flush();

    if (info.tcpResult != PROBE_ANSWERED && udpAnswered) {
        test.setWarning();
        test.addComment("This DNS server does not appear to respond to TCP");
        test.addComment("requests. This is OK for small domains but will cause");
        test.addComment("problems otherwise. Note that the VMware NAT service");
        test.addComment("does not support TCP - this is normal.");
    } else if (!udpAnswered) {
        test.setWarning();
        test.addComment("This DNS server does not respond to requests. This is a serious problem");
    }
}

// The first entry of a class is kept apart from the further ones.
void keepInClass(DnsServerInfo& info, DnsServerInfo*& first, std::vector<DnsServerInfo*>& further) {
    if (first == nullptr) {
        first = &info;
    } else {
        further.push_back(&info);
    }
}

void addTableBlock(Test& test) {
    test.addComment("%s", "");
    test.addComment("The following table lists the state of all configured");
    test.addComment("DNS servers.");
    addDnsServerTable(test);
}

// Lookers of the chosen server; the further servers of its class are the
// alternates.
void chooseResolver(const DnsHealth& health, CheckOptions& options) {
    if (health.firstGood != nullptr) {
        const std::string& address = health.firstGood->address;
        options.dnsUdpClient = std::make_shared<NSLooker>(address, RESOLVER_WAIT_SECONDS, false);
        options.dnsTcpClient = std::make_shared<NSLooker>(address, RESOLVER_WAIT_SECONDS, true);
        options.goodDnsServers = health.furtherGood;
    } else if (health.firstMarginal != nullptr) {
        const std::string& address = health.firstMarginal->address;
        options.dnsUdpClient = std::make_shared<NSLooker>(address, RESOLVER_WAIT_SECONDS, false);
        if (health.firstMarginal->tcpResult == PROBE_ANSWERED) {
            options.dnsTcpClient = std::make_shared<NSLooker>(address, RESOLVER_WAIT_SECONDS, true);
        }
        options.goodDnsServers = health.furtherMarginal;
    }
}

bool reportDnsHealth(Test& test, const DnsHealth& health) {
    if (health.good == 0 && health.marginal == 0) {
        test.setFailed();
        test.addComment("No good DNS servers were found.");
        test.addComment("You must fix this issue before continuing.");
        test.addComment("Check the IP addresses in /etc/resolv.conf");
        test.addComment("Alternatively you can use the -s <server> option and");
        test.addComment("place all required system names in /etc/hosts,");
        test.addComment("but this is not recommended.");
        addTableBlock(test);
        return false;
    }
    if (health.dead > 0 || health.marginal > 0) {
        test.setWarning();
        test.addComment("One or more DNS servers are dead or marginal.");
        test.addComment("Check the following IP addresses in /etc/resolv.conf.");
        addTableBlock(test);
    } else if (dnsServerTable.size() == 1) {
        test.setWarning();
        test.addComment("Only one DNS server was found in /etc/resolv.conf.");
        test.addComment("At least one backup DNS server is recommended for");
        test.addComment("enterprise installations.");
    }
    if (health.good == 1) {
        test.setWarning();
        test.addComment("Only one good DNS server was found");
        test.addComment("You might be able to continue but it is likely that you");
        test.addComment("will have problems.");
        test.addComment("Add more good DNS servers into /etc/resolv.conf.");
    }
    return true;
}

}  // namespace

bool dnsProbeRecursion(const CheckOptions& options) {
    if (options.recursive) {
        return true;
    }
    std::string value = Props().get(CACHING_SERVER_KEY, "");
    return value == "true" || value == "yes" || value == "1";
}

int probeDnsUdp(const std::string& address, const CheckOptions& options) {
    return probeDns(address, options, false);
}

int probeDnsTcp(const std::string& address, const CheckOptions& options) {
    return probeDns(address, options, true);
}

DnsServerEntries probeDnsServers(DnsServerTable& table) {
    // The question every probe asks, encoded before any server is probed: a
    // name that gives no query is an error of the run (BadDataException),
    // never a failure counted against a server.
    NetBuf question;
    question.putDnsName(settings->domain);
    logLine() << "Inspecting DNS configuration \n";
    IndentScope indent(4);
    DnsServerEntries entries = configuredDnsServers();
    for (const IgnoredDnsServerEntry& entry : entries.ignored) {
        logLine() << ignoredDnsServerText(entry) << '\n';
    }
    if (entries.leftOut > 0) {
        logLine() << leftOutDnsServersText(entries) << '\n';
    }
    logLine() << "Configured DNS servers are: -\n";
    for (const std::string& address : entries.servers) {
        probeOneServer(table, address);
    }
    std::clog.flush();
    return entries;
}

DnsHealth classifyDnsServers(DnsServerTable& table, double threshold) {
    DnsHealth health;
    for (auto& [key, info] : table) {
        info.state = DNS_SERVER_OK;
        info.tcpDead = false;
        if (info.tcpResult != PROBE_ANSWERED) {
            info.state = DNS_SERVER_MARGINAL;
            info.tcpDead = true;
        } else if (info.tcpTime > threshold) {
            info.state = DNS_SERVER_MARGINAL;
        }
        bool answered = std::find(info.udpResults.begin(), info.udpResults.end(), PROBE_ANSWERED) !=
                        info.udpResults.end();
        if (!answered) {
            info.state = DNS_SERVER_DEAD;
        } else {
            for (std::size_t i = 0; i < info.udpResults.size(); ++i) {
                bool slow = i < info.udpTimes.size() && info.udpTimes[i] > threshold;
                if (info.udpResults[i] != PROBE_ANSWERED || slow) {
                    info.state = DNS_SERVER_MARGINAL;
                }
            }
        }
        if (info.state == DNS_SERVER_OK) {
            ++health.good;
            keepInClass(info, health.firstGood, health.furtherGood);
        } else if (info.state == DNS_SERVER_MARGINAL) {
            ++health.marginal;
            keepInClass(info, health.firstMarginal, health.furtherMarginal);
        } else {
            ++health.dead;
        }
    }
    return health;
}

bool analyzeDnsHealth(const DnsServerEntries& screened) {
    Test test("DNSCHECK", "Analyze basic health of DNS servers");
    for (const IgnoredDnsServerEntry& entry : screened.ignored) {
        test.setWarning();
        test.addComment("%s", ignoredDnsServerText(entry).c_str());
    }
    if (screened.leftOut > 0) {
        test.setWarning();
        test.addComment("%s", leftOutDnsServersText(screened).c_str());
    }
    DnsHealth health = classifyDnsServers(dnsServerTable, settings->dnsmarg);
    chooseResolver(health, *settings);
    return reportDnsHealth(test, health);
}

bool checkDnsHealth() {
    const DnsServerEntries screened = probeDnsServers(dnsServerTable);
    return analyzeDnsHealth(screened);
}

void addDnsServerTable(Test& test) {
    for (const auto& [key, info] : dnsServerTable) {
        const char* name = info.name.empty() ? "unknown" : info.name.c_str();
        const char* address = info.address.c_str();
        if (info.state == DNS_SERVER_OK) {
            test.addComment(" %s (%s): OK", address, name);
        } else if (info.state == DNS_SERVER_MARGINAL && info.tcpDead) {
            test.addComment(" %s (%s): TCP dead but UDP OK", address, name);
        } else if (info.state == DNS_SERVER_MARGINAL) {
            test.addComment(" %s (%s): marginal", address, name);
        } else {
            test.addComment(" %s (%s): dead", address, name);
        }
    }
}

bool checkServerOption() {
    Test test("SRVOPT", "Checking that the -s server exists");
    const std::string& server = settings->servername;
    if (resolver::getHostByName(server.c_str()) == nullptr) {
        test.setFailed();
        test.addComment("Server %s is not known by DNS or /etc/hosts.", server.c_str());
        test.addComment("If you are sure the name is correct then add it to /etc/hosts.");
        return false;
    }
    return true;
}

}  // namespace vexo
