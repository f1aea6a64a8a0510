// The DNS and site checks of the domain test set: not written yet.
#include "hostprobe/domain_dns.h"

namespace vexo {

void lookupSrv(const std::string&, SrvRecordList&) {}
void storeSrvRecords(const SrvRecordList&, const std::string&) {}
void lookupSiteDcs() {}
void findOurSite() {}
void checkDomainName() {}
bool findDomainControllers() { return false; }
void checkDnsSymmetry() {}
void checkSite() {}
void checkGlobalCatalogs() {}

}  // namespace vexo
