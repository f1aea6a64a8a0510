// The domain checks that talk to each controller: the port scan and its
// probes, the root DSE read, the controller walk, and the working and
// site controllers.
#pragma once

#include <netinet/in.h>

#include <list>
#include <string>

#include "adobject/adobject.h"
#include "hostprobe/dc_records.h"

namespace vexo {

class Test;

// Records one probe result and completes the current log line; sets `failed`
// when the probe did not answer. `start` is the probe's nowSeconds() time.
void printPortResult(std::list<PortResult>& results, int code, const std::string& label,
                     const std::string& address, bool& failed, double start);

// The comments that say which ports of an address failed; `what` names
// the kind of server ("DC", "GC").
void addFailedPortComments(Test& test, const char* what, const std::list<PortResult>& results);

// Probe codes (PROBE_ANSWERED, PROBE_TIMEOUT, PROBE_FAILED) of one service.
int probeKerberos(const sockaddr_in& address);  // port 88, over UDP
int probeNtp(DcRecord& dc);                     // stores the answer in dc.ntpTime
int ldapUdpPing(const std::string& address);
// kpasswd over UDP: one 8-byte request, any reply within 5 seconds answers.
int probeKpasswd(const sockaddr_in& address);

// Level text of a root DSE functionality attribute: "-1" when absent, the
// named levels 0 and 2, the number otherwise.
std::string rootDseLevelText(ADObject& entry, const char* attribute);

// Anonymous read of the controller's root DSE; findings go into the record
// and the settings.
void readRootDse(DcRecord& dc);

// "VIROV" for one controller.
void lookupDcAddresses(DcRecord& dc);

// The controller walk over the first `count` controllers: "VIROV",
// "ADPORT" and "ADDC".
void checkDomainControllers(int count);

// "DCUP": true when a working controller exists.
bool checkOperationalDcs();

// "SITEUP".
void checkSiteDcs();

}  // namespace vexo
