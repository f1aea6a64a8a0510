// Host checks: the host information block and the host test set. Until the
// check scripts and their runner are written, both groups report nothing.
#include "hostprobe/check_groups.h"

namespace vexo {

void hostDiagnostics() {}

void runOsChecks() {}

}  // namespace vexo
