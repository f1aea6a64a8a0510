// The domain checks that ask DNS and the controllers' site information:
// the domain name, the controllers' SRV records, the host's site, the
// global catalogs, DNS symmetry and the site checks.
#pragma once

#include <string>

#include "hostprobe/dc_records.h"
#include "net/dnsutil_codec.h"

namespace vexo {

// SRV search for `service` through the run's UDP client, falling back to its
// TCP client on a truncated answer; appends what was found to `records`.
// Without a UDP client nothing is asked and nothing is found.
void lookupSrv(const std::string& service, SrvRecordList& records);

// Makes sure the settings hold a table for `domain` and adds one controller
// record per SRV target.
void storeSrvRecords(const SrvRecordList& records, const std::string& domain);

// Replaces the controllers of the domain under test by those of the host's site.
void lookupSiteDcs();

// Sets the host's site from the first controller that knows it.
void findOurSite();

// "DOMNAME".
void checkDomainName();

// "ADDC": true when DNS listed at least one controller.
bool findDomainControllers();

// "DNSSYM".
void checkDnsSymmetry();

// "ADSITE" and "GSITE".
void checkSite();

// "GCPORT" (one per address of each global catalog) and "ADGC".
void checkGlobalCatalogs();

}  // namespace vexo
