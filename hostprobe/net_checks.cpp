// Network checks: not written yet. The driver's flow already runs through
// them; the first one that runs says so once on standard error.
#include <iostream>

#include "hostprobe/check_groups.h"

namespace vexo {

namespace {

void announceMissing() {
    static bool announced = false;
    if (!announced) {
        announced = true;
        std::cerr << "Network checks are not part of this build yet." << std::endl;
    }
}

}  // namespace

void runNetCheckScript() {
    announceMissing();
}

bool checkDnsHealth() {
    announceMissing();
    return true;
}

bool checkServerOption() {
    announceMissing();
    return true;
}

void checkSshVersion() {
    announceMissing();
}

}  // namespace vexo
