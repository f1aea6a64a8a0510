// The clock checks of the domain test set: not written yet.
#include "hostprobe/clock_checks.h"

namespace vexo {

void checkClock() {}
void checkDomainClocks() {}

}  // namespace vexo
