// The domain test set's driver: not written yet; the first run of the group
// says so once on standard error.
#include <iostream>

#include "hostprobe/check_groups.h"
#include "hostprobe/dc_records.h"

namespace vexo {

DcPerformanceTable dcPerformanceTable;

void domainDiagnostics() {
    static bool announced = false;
    if (!announced) {
        announced = true;
        std::cerr << "Domain checks are not part of this build yet." << std::endl;
    }
}

}  // namespace vexo
