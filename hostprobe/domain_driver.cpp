// The domain test set's driver: the checks of one domain in their fixed
// order, steered by the options, and the process-wide DC performance table
// that "DCUP" fills and the site checks read.
#include <memory>

#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/clock_checks.h"
#include "hostprobe/dc_probes.h"
#include "hostprobe/dc_records.h"
#include "hostprobe/domain_dns.h"
#include "hostprobe/test_result.h"
#include "hostprobe/trust_checks.h"

namespace vexo {

DcPerformanceTable dcPerformanceTable;

DcTable& dcTableOf(const std::string& domain) {
    std::unique_ptr<DcTable>& table = settings->domainControllers[domain];
    if (!table) {
        table = std::make_unique<DcTable>();
    }
    return *table;
}

namespace {

// Fills the domain's table and returns how many of its controllers to
// probe; -1 when DNS knows no controller, which ends the domain's checks.
int chooseControllers(CheckOptions& options) {
    DcTable& table = dcTableOf(options.domain);
    if (!options.servername.empty()) {
        logLine() << "Using specified server " << options.servername << '\n';
        table[options.servername].hostName = options.servername;
        return static_cast<int>(table.size());
    }
    if (!findDomainControllers()) {
        return -1;
    }
    if (options.alldc) {
        return static_cast<int>(table.size());
    }
    if (options.siteonly) {
        if (options.siteName.empty()) {
            logLine() << "finding our site\n";
            findOurSite();
            logLine() << "The detected site is " << options.siteName << '\n';
        }
        lookupSiteDcs();
        return static_cast<int>(table.size());
    }
    const int count = options.bigdomain;
    if (table.size() > static_cast<std::size_t>(count > 0 ? count : 0)) {
        options.dcListCut = true;
        logLine() << "Domain is big, we only search the first " << count << " domain controllers\n";
    }
    return count;
}

}  // namespace

void domainDiagnostics() {
    CheckOptions& options = *settings;
    logLine() << "Domain Diagnostics:\n";
    checkDomainName();
    options.dcListCut = false;
    const int count = chooseControllers(options);
    if (count < 0) {
        return;
    }
    checkDomainControllers(count);
    checkGlobalCatalogs();
    if (!checkOperationalDcs()) {
        return;
    }
    checkSiteDcs();
    checkDnsSymmetry();
    checkSite();
    checkClock();
    checkDomainClocks();
    if (options.xdomain) {
        prepareTrustBinding();
    }
}

}  // namespace vexo
