// The controller probes of the domain test set: not written yet.
#include "hostprobe/dc_probes.h"

#include "hostprobe/dns_server_checks.h"

namespace vexo {

void printPortResult(std::list<PortResult>&, int, const std::string&, const std::string&, bool&,
                     double) {}
int probeKerberos(const sockaddr_in&) { return PROBE_FAILED; }
int probeNtp(DcRecord&) { return PROBE_FAILED; }
int ldapUdpPing(const std::string&) { return PROBE_FAILED; }
void readRootDse(DcRecord&) {}
void lookupDcAddresses(DcRecord&) {}
void checkDomainControllers(int) {}
bool checkOperationalDcs() { return false; }
void checkSiteDcs() {}

}  // namespace vexo
