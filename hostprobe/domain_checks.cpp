// Domain checks: not written yet; the first run of the group says so once
// on standard error.
#include <iostream>

#include "hostprobe/check_groups.h"

namespace vexo {

void domainDiagnostics() {
    static bool announced = false;
    if (!announced) {
        announced = true;
        std::cerr << "Domain checks are not part of this build yet." << std::endl;
    }
}

}  // namespace vexo
