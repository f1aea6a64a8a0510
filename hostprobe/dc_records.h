// Records through which the domain checks hand their findings to each other:
// one table of controllers per domain, one record per controller, one result
// per port probe. The domain checks own this header; the run settings hold
// the tables, so the frame declares them ahead of those checks.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace vexo {

// One probe of one port of one address.
struct PortResult {
    std::string name;      // port label, e.g. "ldap(389)/udp"
    int result = 0;        // 0 answered, 1 time-out, 2 refused or other failure
    double elapsed = 0.0;  // seconds from the start of the probe to its result
};

// Status values of a controller record.
constexpr int DC_STATUS_WORKING = 0;     // every port of an address answered
constexpr int DC_STATUS_NOT_PROBED = 2;  // value of a new record
constexpr int DC_STATUS_FAILED = 3;      // probing began, or a lookup or read failed

// One domain controller.
struct DcRecord {
    std::string domainName;               // domain the controller says it serves
    std::vector<std::string> addresses;   // IPv4 addresses in DNS answer order
    std::string hostName;                 // DNS host name, same text as the table key
    int64_t ntpTime = 0;                  // controller's SNTP time, Unix seconds
    bool isGlobalCatalog = false;
    std::map<std::string, std::list<PortResult>> portResults;  // by address, probe order
    int status = DC_STATUS_NOT_PROBED;
    std::string dcSite;                   // site the controller is in
    std::string clientSite;               // site the controller assigns to this host
};

// The controllers of one domain, keyed by DNS host name in byte order.
using DcTable = std::map<std::string, DcRecord>;

}  // namespace vexo

namespace vexo {

// The controllers that serve the domain under test by whole milliseconds of
// their fastest connectionless LDAP answer; equal keys keep insertion order
// (multimap inserts after equal keys), so the first entry is the fastest
// controller found first. One table for the process, emptied by each "DCUP"
// run and read by the site checks.
using DcPerformanceTable = std::multimap<int, DcRecord*>;
extern DcPerformanceTable dcPerformanceTable;

// The run settings' controller table of `domain`, created empty when
// missing; the pseudo-domain "*" holds the forest's global catalogs. Tables
// and their records live until the process ends.
DcTable& dcTableOf(const std::string& domain);

}  // namespace vexo
