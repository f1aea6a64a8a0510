#include "hostprobe/payload.h"

namespace vexo {

// Order matters only for the report of a failure: the first file that
// cannot be written ends the writing.
const char* const payloadNames[PAYLOAD_COUNT] = {
    "perlcheck.sh",  "ch_tools.sh",  "netcheck.sh",     "sshcheck.sh",
    "sambacheck.sh", "linuxcheck.sh", "portmapcheck.sh", "nscdcheck.sh",
};

}  // namespace vexo
