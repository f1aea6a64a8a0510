// The DNS and site checks of the domain test set: the controllers' SRV
// records, the domain name, DNS symmetry between the configured servers,
// the host's site and the forest's global catalogs.
#include "hostprobe/domain_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <set>
#include <memory>
#include <ostream>

#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "hostprobe/check_options.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/host_net_checks.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"
#include "net/dnsutil_looker.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// Every DNS client the domain checks create waits this long per query.
const int LOOKER_WAIT_SECONDS = 10;
const int GC_PORT = 3268;
// How much slower than the fastest controller our own site's fastest may
// answer before the site looks wrong.
const int SITE_MARGIN_MS = 50;

std::shared_ptr<NSLooker> newLooker(const std::string& address, bool useTcp) {
    return std::make_shared<NSLooker>(address, LOOKER_WAIT_SECONDS, useTcp);
}

// One server's SRV answer as "target:port" entries, so two servers that
// list the same controllers in another order compare equal. DNS names
// compare without case and without a trailing dot.
using SrvTargets = std::set<std::string>;

SrvTargets srvTargets(const SrvRecordList& records) {
    SrvTargets targets;
    for (const SrvRecordPtr& record : records) {
        std::string target = toLower(record->target);
        if (endsWith(target, ".")) {
            target.pop_back();
        }
        targets.insert(target + ":" + std::to_string(record->port));
    }
    return targets;
}

// The entries of `from` that `other` lacks, joined for the log.
std::string targetsMissingFrom(const SrvTargets& from, const SrvTargets& other) {
    std::list<std::string> missing;
    std::set_difference(from.begin(), from.end(), other.begin(), other.end(), std::back_inserter(missing));
    return missing.empty() ? std::string("none") : joinList(missing, ", ");
}

// An IPv4 socket address of a dotted address text; false when the text is
// no such address.
bool parseSocketAddress(const std::string& address, int port, sockaddr_in& out) {
    out = sockaddr_in {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// Whether the name, without surrounding blanks, tabs and line ends, ends
// with ".local" in this case.
bool endsWithLocal(const std::string& domain) {
    const char* blanks = " \t\r\n";
    std::size_t first = domain.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return false;
    }
    std::string name = domain.substr(first, domain.find_last_not_of(blanks) - first + 1);
    const std::string suffix = ".local";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The port scan of one global-catalog address: one "GCPORT" test.
void probeGlobalCatalogAddress(DcRecord& gc, const std::string& address) {
    logLine() << "Probe this GC with its IP address: " << address << '\n';
    Test test("GCPORT", "Port scan of GC " + gc.hostName + " " + address);
    spinnerTick();
    bool failed = false;
    std::list<PortResult> results;
    int code;
    {
        IndentScope probeIndent(4);
        logLine() << "GC port test";
        double start = nowSeconds();
        sockaddr_in target {};
        code = parseSocketAddress(address, GC_PORT, target) ? connectPortWithTimeout(target) : PROBE_FAILED;
        printPortResult(results, code, "gc(3268)/tcp", address, failed, start);
    }
    gc.portResults[address] = results;
    if (code != PROBE_ANSWERED) {
        // The list is built from the probe code itself, so the comment never
        // depends on what the recorder kept.
        addFailedPortComments(test, "GC", {PortResult {"gc(3268)/tcp", code, 0.0}});
        test.setWarning();
    }
}

}  // namespace

void lookupSrv(const std::string& service, SrvRecordList& records) {
    CheckOptions& options = *settings;
    IndentScope indent(4);
    logLine() << "DNS query for: " << service << '\n';
    // Without a chosen resolver there is nobody to ask: the search finds
    // nothing, and "ADDC" reports the domain as unknown to DNS.
    if (options.dnsUdpClient) {
        try {
            try {
                options.dnsUdpClient->lookupSrv(service, true, records);
            } catch (const TryAgainException&) {
                if (options.dnsTcpClient) {
                    options.dnsTcpClient->lookupSrv(service, true, records);
                } else {
                    logLine() << "UDP trunc during SRV lookup: no tcp\n";
                }
            }
        } catch (const std::exception& e) {
            logLine() << "Exception during SRV lookup " << e.what() << '\n';
        }
    }
    logLine() << "Found SRV records:\n";
    IndentScope listIndent(4);
    for (const SrvRecordPtr& record : records) {
        logLine() << record->target << ':' << record->port << '\n';
    }
}

void storeSrvRecords(const SrvRecordList& records, const std::string& domain) {
    logLine() << "Found SRV records:\n";
    DcTable& table = dcTableOf(domain);
    for (const SrvRecordPtr& record : records) {
        table[record->target].hostName = record->target;
    }
}

void lookupSiteDcs() {
    CheckOptions& options = *settings;
    SrvRecordList records;
    lookupSrv("_ldap._tcp." + options.siteName + "._sites." + options.domain, records);
    dcTableOf(options.domain).clear();
    storeSrvRecords(records, options.domain);
    options.dcListCut = true;
}

void findOurSite() {
    CheckOptions& options = *settings;
    for (auto& [name, dc] : dcTableOf(options.domain)) {
        if (dc.status != DC_STATUS_NOT_PROBED) {
            continue;
        }
        DCInfoPtr info = NetworkState::getDCInfo(dc.hostName, true);
        if (info) {
            dc.dcSite = info->site;
            dc.clientSite = info->clientSite;
        }
        if (!dc.clientSite.empty()) {
            options.siteName = dc.clientSite;
            return;
        }
    }
}

void checkDomainName() {
    const std::string& domain = settings->domain;
    Test test("DOMNAME", "Check that the domain name is reasonable");
    if (domain.find('.') == std::string::npos) {
        test.setWarning();
        test.addComment("%s does not look like a domain name.", domain.c_str());
        test.addComment("It should contain at least one dot ('.') character.");
    } else if (endsWithLocal(domain)) {
        test.setWarning();
        test.addComment("The Active Directory domain name %s may cause", domain.c_str());
        test.addComment("resolution problems with the operating system domain");
        test.addComment("name server. We strongly suggest you do not use .local");
        test.addComment("as the last component in your Active Directory domain name.");
        test.addComment("If you must, please see the release notes for your operating");
        test.addComment("system and ensure you have disabled multicast DNS.");
    }
}

bool findDomainControllers() {
    CheckOptions& options = *settings;
    const std::string& domain = options.domain;
    Test test("ADDC", "Find domain controllers in DNS");
    const std::string service = "_ldap._tcp." + domain;
    SrvRecordList records;
    lookupSrv(service, records);
    // The other usable servers, in turn; the one that knows the domain
    // serves the rest of the run.
    for (DnsServerInfo* server : options.goodDnsServers) {
        if (!records.empty()) {
            break;
        }
        options.dnsTcpClient.reset();
        options.dnsUdpClient.reset();
        options.dnsUdpClient = newLooker(server->address, false);
        if (server->tcpResult == PROBE_ANSWERED) {
            options.dnsTcpClient = newLooker(server->address, true);
        }
        lookupSrv(service, records);
    }
    if (records.empty()) {
        test.setFailed();
        test.addComment("Cannot find information for domain %s in DNS.", domain.c_str());
        test.addComment("Most likely causes are:");
        test.addComment(" a) The domain name, %s, that you entered is wrong", domain.c_str());
        test.addComment(" b) /etc/resolv.conf does not point to a DNS server that knows");
        test.addComment("    about the domain");
        test.addComment("Configured DNS servers are:");
        addDnsServerTable(test);
        test.addComment("%s", "");
        test.addComment("If you cannot resolve this issue then get the name of a Domain");
        test.addComment("Controller for %s and rerun hostprobe with the", domain.c_str());
        test.addComment("-s <server> option.");
        return false;
    }
    if (records.size() == 1 && options.performance) {
        test.setWarning();
        test.addComment("Only one DC was found in DNS for domain %s.", domain.c_str());
        test.addComment("More than one DC per domain is recommended for performance.");
    }
    storeSrvRecords(records, domain);
    return true;
}

void checkDnsSymmetry() {
    CheckOptions& options = *settings;
    Test test("DNSSYM", "Check DNS server symmetry");
    IndentScope indent(4);
    int serversWithAnswer = 0;
    int serversAsked = 0;
    int lookupsMade = 0;
    int lookupsAnswered = 0;
    bool mismatch = false;
    // The previous server's answer; after an empty one the next is not compared.
    SrvTargets previous;
    std::size_t previousCount = 0;
    const std::string service = "_ldap._tcp." + options.domain;
    DcTable& table = dcTableOf(options.domain);

    for (auto& [key, server] : dnsServerTable) {
        IndentScope serverIndent(4);
        spinnerTick();
        if (server.state == DNS_SERVER_DEAD) {
            continue;
        }
        NSLooker udp(server.address, LOOKER_WAIT_SECONDS, false);
        logLine() << "symmetry test on " << server.address << '\n';
        SrvRecordList records;
        try {
            if (server.tcpResult == PROBE_ANSWERED) {
                NSLooker tcp(server.address, LOOKER_WAIT_SECONDS, true);
                tcp.lookupSrv(service, true, records);
            } else {
                udp.lookupSrv(service, true, records);
            }
            if (!records.empty()) {
                ++serversWithAnswer;
                logLine() << "get srv list for domain ok " << records.size() << " entries\n";
            }
        } catch (const std::exception& e) {
            logLine() << "symmetry : failed lookup of " << service << " " << e.what() << '\n';
        }
        ++serversAsked;
        spinnerTick();
        const SrvTargets current = srvTargets(records);
        if (previousCount > 0 && !records.empty()) {
            if (records.size() != previousCount) {
                logLine() << "list size mismatch!\n";
                mismatch = true;
                break;
            }
            if (current != previous) {
                logLine() << "SRV targets differ: only in the previous answer " << targetsMissingFrom(previous, current)
                          << "; only in this answer " << targetsMissingFrom(current, previous) << '\n';
                mismatch = true;
                break;
            }
        }
        previous = current;
        previousCount = records.size();

        for (auto& [name, dc] : table) {
            if (dc.addresses.empty()) {
                continue;
            }
            ++lookupsMade;
            HostentPtr answer;
            try {
                answer = udp.lookup(dc.hostName, true);
            } catch (const std::exception& e) {
                logLine() << "Lookup for DC " << dc.hostName << " failed: " << e.what() << '\n';
                continue;
            }
            if (!answer) {
                logLine() << "Lookup for DC " << dc.hostName << " failed: \n";
                continue;
            }
            ++lookupsAnswered;
            for (const std::string& address : dc.addresses) {
                if (std::find(answer->addresses.begin(), answer->addresses.end(), address) ==
                    answer->addresses.end()) {
                    logLine() << "Mismatch: " << address << " for DC " << dc.hostName << " is not in the set ("
                              << joinList(std::list<std::string>(answer->addresses.begin(), answer->addresses.end()), ", ") << ")\n";
                    mismatch = true;
                    break;
                }
            }
        }
    }

    if (serversWithAnswer == 0 || lookupsAnswered == 0 || mismatch) {
        test.setFailed();
        if (serversWithAnswer == 0) {
            test.addComment("NO DNS can return srv list.");
        }
        if (mismatch) {
            test.addComment("Not all the configured DNS servers are serving the same names.");
            test.addComment("I.e. they are not duplicates of each other.");
        } else if (lookupsAnswered == 0) {
            test.addComment("Can not resolve at least one DC to IP address.");
        }
        addDnsServerTable(test);
        return;
    }
    if (serversWithAnswer < serversAsked) {
        test.setWarning();
        test.addComment("Some DNS servers can not get srv list from domain.");
    }
    if (lookupsAnswered < lookupsMade) {
        test.setWarning();
        test.addComment("Some DNS servers not able to look up DC.");
    }
}

void checkSite() {
    CheckOptions& options = *settings;
    IndentScope indent(4);
    const DcRecord* chosen = options.chosenDc;
    const std::string ourSite = chosen ? chosen->clientSite : std::string();
    const std::string guessedSite =
        dcPerformanceTable.empty() ? std::string() : dcPerformanceTable.begin()->second->dcSite;
    {
        Test test("ADSITE", "Check that this machine's subnet is in a site known by AD");
        logLine() << "Retrieving site information from " << (chosen ? chosen->hostName : std::string()) << '\n';
        if (ourSite.empty()) {
            test.setFailed();
            test.addComment("This machine's subnet is not known by AD.");
            if (!guessedSite.empty()) {
                test.addComment("We guess you should be in the site %s.", guessedSite.c_str());
            }
        }
    }
    if (ourSite.empty()) {
        return;
    }
    Test test("GSITE", "See if we think this is the correct site");
    if (guessedSite.empty()) {
        test.setFailed();
        test.addComment("Your Domain Controllers do not seem to know");
        test.addComment("what site they are in.");
        return;
    }
    const int fastest = dcPerformanceTable.begin()->first;
    int fastestInOurSite = -1;
    for (const auto& [milliseconds, dc] : dcPerformanceTable) {
        if (dc->dcSite == ourSite) {
            fastestInOurSite = milliseconds;
            break;
        }
    }
    if (static_cast<long long>(fastestInOurSite) - fastest > SITE_MARGIN_MS) {
        test.setWarning();
        test.addComment("You are in site %s but we think you", ourSite.c_str());
        test.addComment("should be in %s.", guessedSite.c_str());
    }
}

void checkGlobalCatalogs() {
    CheckOptions& options = *settings;
    if (!options.servername.empty()) {
        Test test("ADGC", "Check Global Catalog servers");
        test.setNote();
        test.addComment("Server is specified. GC check is skipped.");
        return;
    }
    logLine() << '\n';
    bool found = false;
    if (!options.forestRoot.empty()) {
        logLine() << "Locating global catalogs for " << options.forestRoot << " from DNS.\n";
        std::string service = "_gc._tcp.";
        if (options.siteonly && !options.alldc) {
            service += options.siteName + "._sites.";
        }
        service += options.forestRoot;
        SrvRecordList records;
        lookupSrv(service, records);
        storeSrvRecords(records, "*");

        int budget = options.bigdomain;
        for (auto& [name, gc] : dcTableOf("*")) {
            if (budget <= 0) {
                logLine() << "stopped GC scan because domain is big\n";
                break;
            }
            gc.isGlobalCatalog = true;
            --budget;
            lookupDcAddresses(gc);
            if (gc.addresses.empty()) {
                continue;
            }
            found = true;
            IndentScope gcIndent(4);
            gc.status = DC_STATUS_FAILED;
            logLine() << "Probe GC: " << gc.hostName << '\n';
            gc.portResults.clear();
            for (const std::string& address : gc.addresses) {
                probeGlobalCatalogAddress(gc, address);
            }
        }
    }
    Test test("ADGC", "Check Global Catalog servers");
    if (!found) {
        test.setWarning();
        test.addComment("There is no GC in site \"%s\".", options.siteName.c_str());
        test.addComment("It is recommended that a GC exist in each site.");
    }
}

}  // namespace vexo
