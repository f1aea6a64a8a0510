// The controller probes of the domain test set: the eight-probe port scan of
// every controller address, the anonymous root DSE read, the address lookup
// ("VIROV"), the controller walk ("ADPORT", "ADDC"), the working controllers
// ("DCUP") and those of this host's site ("SITEUP").
#include "hostprobe/dc_probes.h"

#include <arpa/inet.h>
#include <krb5/krb5.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <iomanip>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/ldapbind.h"
#include "binding/udpbind.h"
#include "discovery/adsettime.h"
#include "discovery/netstate.h"
#include "discovery/portprobe.h"
#include "hostprobe/check_options.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/host_net_checks.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"
#include "krb5/kerb_wrap.h"
#include "net/dnsutil_looker.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr int KERBEROS_PORT = 88;
constexpr int KPASSWD_PORT = 464;
constexpr int LDAP_PORT = 389;
constexpr int SMB_PORT = 445;
constexpr int UDP_REPLY_WAIT_SECONDS = 5;
constexpr std::size_t UDP_REPLY_LIMIT = 1000;
constexpr int ALTERNATE_LOOKER_WAIT_SECONDS = 10;

// A one-part name in a realm no real domain uses: any reply proves the port.
constexpr const char* PROBE_PRINCIPAL = "probe@KERBEROS.PORT";
constexpr int32_t KRB_AS_REQ = 10;

// The shortest kpasswd request a KDC answers: length 8, version 1, a
// one-byte AP-REQ and one byte of KRB-PRIV. Shorter datagrams are dropped
// unanswered by some KDCs, which would make a working port look silent.
constexpr uint8_t KPASSWD_REQUEST[] = {0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

sockaddr_in socketAddress(const std::string& address, int port) {
    sockaddr_in out {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &out.sin_addr);
    return out;
}

// One datagram to a connected UDP socket and a wait for any reply: answered,
// silence (time-out), or a failure such as the refusal a port-unreachable
// leaves on the socket.
int udpExchange(const sockaddr_in& address, const uint8_t* request, std::size_t size) {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return PROBE_FAILED;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return PROBE_FAILED;
    }
    if (::send(socket.get(), request, size, 0) != static_cast<ssize_t>(size)) {
        return PROBE_FAILED;
    }
    int ready = waitSocket(socket.get(), UDP_REPLY_WAIT_SECONDS);
    if (ready == 0) {
        return PROBE_TIMEOUT;
    }
    if (ready < 0) {
        return PROBE_FAILED;
    }
    uint8_t reply[UDP_REPLY_LIMIT];
    if (::recv(socket.get(), reply, sizeof reply, 0) < 0) {
        return PROBE_FAILED;
    }
    return PROBE_ANSWERED;
}

struct PrincipalDeleter {
    krb5_context context;
    void operator()(krb5_principal principal) const { krb5_free_principal(context, principal); }
};

// The controller table of the domain under test (made when missing).
DcTable& domainTable() {
    std::unique_ptr<DcTable>& table = settings->domainControllers[settings->domain];
    if (!table) {
        table = std::make_unique<DcTable>();
    }
    return *table;
}

// The probes of one address in scan order; ntp is left out under --skip-ntp.
void scanAddress(DcRecord& dc, const std::string& address, std::list<PortResult>& results, bool& failed) {
    struct Probe {
        const char* line;
        const char* label;
        int (*run)(DcRecord&, const std::string&);
    };
    static const Probe probes[] = {
        {"LDAP UDP port test", "ldap(389)/udp",
         [](DcRecord&, const std::string& a) { return ldapUdpPing(a); }},
        {"NTP port test", "ntp(123)/udp", [](DcRecord& d, const std::string&) { return probeNtp(d); }},
        {"SMB port test", "smb(445)/tcp",
         [](DcRecord&, const std::string& a) { return probeSmbPort(socketAddress(a, SMB_PORT)); }},
        {"Kerberos TCP port test", "kerb(88)/tcp",
         [](DcRecord&, const std::string& a) { return connectPortWithTimeout(socketAddress(a, KERBEROS_PORT)); }},
        {"Kerberos UDP port test", "kerb(88)/udp",
         [](DcRecord&, const std::string& a) { return probeKerberos(socketAddress(a, KERBEROS_PORT)); }},
        {"kpassword TCP port test", "kpass(464)/tcp",
         [](DcRecord&, const std::string& a) { return connectPortWithTimeout(socketAddress(a, KPASSWD_PORT)); }},
        {"Kpass UDP port test", "kpass(udp)/tcp",
         [](DcRecord&, const std::string& a) { return probeKpasswd(socketAddress(a, KPASSWD_PORT)); }},
        {"LDAP TCP port test", "ldap(389)/tcp",
         [](DcRecord&, const std::string& a) { return connectPortWithTimeout(socketAddress(a, LDAP_PORT)); }},
    };
    const std::string ntpLabel = "ntp(123)/udp";
    for (const Probe& probe : probes) {
        if (settings->skipNtp && probe.label == ntpLabel) {
            continue;
        }
        spinnerTick();
        {
            IndentScope indent(4);
            logLine() << probe.line;
        }
        double start = nowSeconds();
        int code = probe.run(dc, address);
        printPortResult(results, code, probe.label, address, failed, start);
        if (probe.label == ntpLabel && code == PROBE_ANSWERED) {
            std::clog << "server " << dc.hostName << " ( " << address << " )"
                      << " says the time is " << formatTime(static_cast<time_t>(dc.ntpTime)) << '\n';
        }
    }
}

// One address of a controller: "ADPORT" with its port scan and, when the
// connectionless LDAP probe answered, the root DSE read. False when the
// controller's further addresses are not to be probed.
bool probeAddress(DcRecord& dc, const std::string& address) {
    logLine() << "Probe this domain controller with its IP address: " << address << '\n';
    Test test("ADPORT", "Port scan of DC " + dc.hostName + " " + address);
    spinnerTick();
    bool failed = false;
    std::list<PortResult> results;
    scanAddress(dc, address, results, failed);
    spinnerTick();
    if (failed) {
        test.setWarning();
        addFailedPortComments(test, "DC", results);
    } else {
        dc.status = DC_STATUS_WORKING;
    }
    dc.portResults[address] = results;
    if (results.empty() || results.front().result != PROBE_ANSWERED) {
        return true;
    }
    readRootDse(dc);
    if (dc.domainName.empty()) {
        dc.status = DC_STATUS_FAILED;
        return false;
    }
    if (toLower(settings->domain) != toLower(dc.domainName)) {
        test.setFailed();
        test.addComment("Host %s is not a DC for the requested", dc.hostName.c_str());
        test.addComment("domain (%s), it thinks it is a DC", settings->domain.c_str());
        test.addComment("for %s.", dc.domainName.c_str());
        test.addComment("Check that the server name given in the '-s' option");
        test.addComment("really is a Domain Controller for that domain.");
        dc.status = DC_STATUS_FAILED;
        return false;
    }
    settings->chosenDc = &dc;
    return true;
}

}  // namespace

void printPortResult(std::list<PortResult>& results, int code, const std::string& label,
                     const std::string& address, bool& failed, double start) {
    double elapsed = nowSeconds() - start;
    results.push_back(PortResult{label, code, elapsed});
    const char* word = "OK";
    if (code == PROBE_TIMEOUT) {
        word = "timeout";
        failed = true;
    } else if (code == PROBE_FAILED) {
        word = "refused";
        failed = true;
    }
    std::clog << std::fixed << std::setprecision(4) << ' ' << word << " for IP " << address
              << ", response time = " << elapsed << '\n';
}

std::string rootDseLevelText(ADObject& entry, const char* attribute) {
    if (!entry.attributeExists(attribute, true)) {
        return "-1";
    }
    int level = entry[attribute].toInt();
    switch (level) {
    case 0:
        return "0 = (DS_BEHAVIOR_WIN2000)";
    case 2:
        return "2 = (DS_BEHAVIOR_WIN2003)";
    default:
        return std::to_string(level);
    }
}

// A real request, so the result is the port's own and not a fixed answer.
int probeKpasswd(const sockaddr_in& address) {
    return udpExchange(address, KPASSWD_REQUEST, sizeof KPASSWD_REQUEST);
}

int probeKerberos(const sockaddr_in& address) {
    if (settings == nullptr || !settings->kerberosContext) {
        return PROBE_FAILED;
    }
    krb5_context context = settings->kerberosContext->get();
    krb5_principal parsed = nullptr;
    if (krb5_parse_name(context, PROBE_PRINCIPAL, &parsed) != 0) {
        return PROBE_FAILED;
    }
    std::unique_ptr<krb5_principal_data, PrincipalDeleter> principal(parsed, PrincipalDeleter{context});
    std::vector<std::string> parts;
    for (krb5_int32 i = 0; i < principal->length; ++i) {
        parts.emplace_back(principal->data[i].data, principal->data[i].length);
    }
    std::string realm(principal->realm.data, principal->realm.length);
    std::vector<uint8_t> request = encodeProbeAsReq(KRB_AS_REQ, realm, principal->type, parts);
    return udpExchange(address, request.data(), request.size());
}

int probeNtp(DcRecord& dc) {
    try {
        dc.ntpTime = getNtpTime(dc.hostName);
        return PROBE_ANSWERED;
    } catch (const TimeoutException&) {
        return PROBE_TIMEOUT;
    } catch (const Base_Exception&) {
        return PROBE_FAILED;
    }
}

int ldapUdpPing(const std::string& address) {
    // Stays in force for the rest of the run, for every later LDAP binding too.
    Props().put("agentrix.ldap.timeout", "5");
    try {
        UDPBinding binding(address);
        const char* const attributes[] = {"1.1", nullptr};
        ADObjectList found = binding.search("(objectclass=*)", "", attributes);
        if (!found || found->empty()) {
            return PROBE_FAILED;
        }
        return PROBE_ANSWERED;
    } catch (const std::exception& e) {
        logLine() << "error in udp ldap test " << e.what() << '\n';
        return PROBE_TIMEOUT;
    }
}

void readRootDse(DcRecord& dc) {
    IndentScope indent(4);
    try {
        spinnerTick();
        logLine() << "Anonymous LDAP bind to " << dc.hostName << '\n';
        LDAPBinding binding;
        binding.connectToServer(dc.hostName + ":389");
        logLine() << "Retrieve DC root object" << '\n';
        ADObject entry = binding.fetch("", nullptr, "(objectclass=*)", false);
        logLine() << "Domain Controller: " << dc.hostName << '\n';
        settings->noFunctionalityLevels = !entry.attributeExists("domainFunctionality", true) &&
                                          !entry.attributeExists("forestFunctionality", true) &&
                                          !entry.attributeExists("domainControllerFunctionality", true);
        if (settings->forestRoot.empty()) {
            settings->forestRoot = dnToDomain(entryValue(entry, "rootDomainNamingContext"));
        }
        dc.domainName = toLower(dnToDomain(entryValue(entry, "defaultNamingContext")));
        logLine() << "Domain Name:            " << dc.domainName << '\n';
        logLine() << "isGlobalCatalogReady:   " << entryValue(entry, "isGlobalCatalogReady") << '\n';
        if (!settings->noFunctionalityLevels) {
            logLine() << "domainFunctionality:           " << rootDseLevelText(entry, "domainFunctionality") << '\n';
            logLine() << "forestFunctionality:           " << rootDseLevelText(entry, "forestFunctionality") << '\n';
            logLine() << "domainControllerFunctionality: " << rootDseLevelText(entry, "domainControllerFunctionality")
                      << '\n';
        }
        DCInfoPtr info = NetworkState::getDCInfo(dc.hostName, true);
        if (info) {
            dc.dcSite = info->site;
            dc.clientSite = info->clientSite;
        }
    } catch (const std::exception& e) {
        logLine() << "exception reading root dse " << e.what() << '\n';
    }
}

void lookupDcAddresses(DcRecord& dc) {
    if (!dc.addresses.empty()) {
        return;
    }
    Test test("VIROV", "DNS lookup of DC " + dc.hostName);
    spinnerTick();
    if (settings->dnsUdpClient) {
        try {
            HostentPtr host = settings->dnsUdpClient->lookup(dc.hostName, true);
            if (host) {
                dc.addresses.insert(dc.addresses.end(), host->addresses.begin(), host->addresses.end());
            } else {
                logLine() << "DC lookup failed via preferred DNS server" << '\n';
            }
        } catch (const std::exception& e) {
            logLine() << "error during lookup " << e.what() << " via preferred DNS server" << '\n';
        }
    }
    if (dc.addresses.empty()) {
        for (DnsServerInfo* server : settings->goodDnsServers) {
            settings->dnsUdpClient.reset();
            settings->dnsUdpClient =
                std::make_shared<NSLooker>(server->address, ALTERNATE_LOOKER_WAIT_SECONDS, false);
            try {
                HostentPtr host = settings->dnsUdpClient->lookup(dc.hostName, true);
                if (host) {
                    dc.addresses.insert(dc.addresses.end(), host->addresses.begin(), host->addresses.end());
                }
                break;
            } catch (const std::exception& e) {
                logLine() << "error during lookup " << e.what() << " via candidate DNS server " << server->address
                          << '\n';
            }
        }
    }
    spinnerTick();
    if (dc.addresses.empty()) {
        test.setWarning();
        test.addComment("Cannot resolve the IP address for %s.", dc.hostName.c_str());
        logLine() << "dns lookup failed" << '\n';
        dc.status = DC_STATUS_FAILED;
    }
}

void checkDomainControllers(int count) {
    bool anyResolved = false;
    DcTable& table = domainTable();
    for (auto it = table.begin(); it != table.end() && count > 0; ++it, --count) {
        DcRecord& dc = it->second;
        if (dc.status != DC_STATUS_NOT_PROBED) {
            continue;
        }
        lookupDcAddresses(dc);
        if (!dc.addresses.empty()) {
            IndentScope indent(4);
            anyResolved = true;
            dc.status = DC_STATUS_FAILED;
            logLine() << "Probe domain controller: " << dc.hostName << '\n';
            dc.portResults.clear();
            for (const std::string& address : dc.addresses) {
                if (!probeAddress(dc, address)) {
                    break;
                }
            }
        }
        if (!dc.dcSite.empty() && settings->siteName.empty()) {
            settings->siteName = dc.clientSite;
            if (settings->siteName.empty()) {
                logLine() << dc.hostName << " says we aren't in a site " << '\n';
            } else {
                logLine() << dc.hostName << " says we are in a site " << settings->siteName << '\n';
            }
        }
    }
    Test test("ADDC", "Check Domain Controllers");
    if (!anyResolved) {
        test.setFailed();
        test.addComment("None of the DCs can be resolved.");
    }
}

bool checkOperationalDcs() {
    Test test("DCUP", "Check for operational DCs in " + settings->domain);
    dcPerformanceTable.clear();
    DcTable& table = domainTable();
    const std::string domain = toLower(settings->domain);
    for (auto& [name, dc] : table) {
        if (toLower(dc.domainName) != domain) {
            continue;
        }
        int milliseconds = INT_MAX;
        for (const auto& [address, results] : dc.portResults) {
            if (!results.empty()) {
                milliseconds = std::min(milliseconds, static_cast<int>(results.front().elapsed * 1000));
            }
        }
        // Equal keys go after those already there: the first entry stays the
        // fastest controller found first.
        dcPerformanceTable.insert({milliseconds, &dc});
    }
    logLine() << "DC performance table" << '\n';
    for (const auto& [milliseconds, dc] : dcPerformanceTable) {
        logLine() << dc->hostName << " udp response " << milliseconds << "ms site=" << dc->dcSite << '\n';
    }
    bool anyWorking = false;
    for (const auto& [name, dc] : table) {
        anyWorking = anyWorking || dc.status == DC_STATUS_WORKING;
    }
    if (!dcPerformanceTable.empty() && anyWorking) {
        settings->chosenDc = dcPerformanceTable.begin()->second;
        return true;
    }
    test.setFailed();
    test.addComment("No working domain controllers were found.");
    if (settings->dcListCut) {
        test.addComment("Not all DCs were tested so it is possible that there might");
        test.addComment("be some working DCs. You can force a full scan with --alldc.");
    }
    return false;
}

void checkSiteDcs() {
    if (settings->siteName.empty()) {
        return;
    }
    Test test("SITEUP", "Check DCs for " + settings->domain + " in our site");
    int working = 0;
    for (const auto& [name, dc] : domainTable()) {
        if (dc.dcSite == settings->siteName && dc.status == DC_STATUS_WORKING) {
            ++working;
        }
    }
    if (working == 0) {
        test.setFailed();
        test.addComment("No working domain controllers were found in this site.");
    }
}

void addFailedPortComments(Test& test, const char* what, const std::list<PortResult>& results) {
    test.addComment("One or more ports failed to respond correctly. Either:");
    test.addComment("  a) the %s with this IP address is offline", what);
    test.addComment("  b) a firewall is preventing access to a port");
    test.addComment("The following is a list of failed ports:");
    for (const PortResult& result : results) {
        if (result.result == PROBE_TIMEOUT) {
            test.addComment("   %s - timeout", result.name.c_str());
        } else if (result.result != PROBE_ANSWERED) {
            test.addComment("   %s - refused", result.name.c_str());
        }
    }
}

}  // namespace vexo
