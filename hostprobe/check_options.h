// The one record of hostprobe's run settings and shared run state. The driver
// creates it before the command line is read and publishes it through
// `settings`; the checks read their options there and keep their working
// state in it, and `Test` keeps the result counters in it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostprobe/dc_records.h"
#include "runtime/shredder.h"

namespace vexo {

class KerberosContext;
class NSLooker;        // DNS query client of the network layer
struct DnsServerInfo;  // DNS server record of the network checks

class CheckOptions {
public:
    CheckOptions();
    ~CheckOptions();
    CheckOptions(const CheckOptions&) = delete;
    CheckOptions& operator=(const CheckOptions&) = delete;

    std::string domain;          // domain under test, lower-cased
    std::string dseDomainName;   // domain name from a controller's root DSE
    std::string siteName;        // site detected for this machine
    std::string forestRoot;      // forest root's DNS name, from the first root DSE of a domain run
    bool noFunctionalityLevels = false;  // the last root DSE read showed no functionality level
    bool dseHasLevels = false;   // root DSE showed all three functionality levels
    int32_t warnings = 0;        // tests in status Warning
    int32_t failures = 0;        // tests that became Failed
    int32_t tests = 0;           // tests started
    std::shared_ptr<NSLooker> dnsTcpClient;   // preferred DNS server over TCP
    std::shared_ptr<NSLooker> dnsUdpClient;   // the same over UDP
    std::vector<DnsServerInfo*> goodDnsServers;  // usable servers, preferred first
    DcRecord* chosenDc = nullptr;  // controller the later domain checks use
    int32_t minReportStatus = 0;   // lowest status that is kept and printed
    bool alldc = false;
    std::string servername;
    bool verbose = false;
    std::string xmlFile;           // "-" is standard output; made absolute by the driver
    std::unique_ptr<KerberosContext> kerberosContext;  // lives as long as the record
    bool testOs = false;
    bool testNet = false;
    bool testAd = false;
    bool recursive = false;
    std::set<std::string> extraDomains;  // --extradomain values; kept, read by no check
    std::string hostName;
    std::string osName;
    std::string osVersion;
    std::set<std::string> hostAddresses;
    std::set<std::string> hostNames;
    std::map<std::string, std::unique_ptr<DcTable>> domainControllers;
    bool deferOutput = false;   // results are printed at the report stage
    bool siteonly = false;
    bool dcListCut = false;     // not every controller of the domain was tested
    bool performance = false;
    int32_t bigdomain = 10;
    double dnsmarg = 0.1;       // DNS marginal threshold, seconds
    bool xdomain = false;
    bool skipNtp = false;
    std::string user;
    std::string checkSpace;     // "/var:/usr:/tmp" in MB, read by the disk-space check
    Shredder password;
};

// The run settings of this process; created by the driver, never freed.
extern CheckOptions* settings;

}  // namespace vexo
