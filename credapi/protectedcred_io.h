// The liblber I/O layer of the sealed credential file (internal).
#pragma once

#include <lber.h>

namespace vexo {

// setup, remove, no control, read and write under a whole-file fcntl lock,
// close; installed at LBER_SBIOD_LEVEL_APPLICATION with a pointer to the
// descriptor as argument.
extern Sockbuf_IO credSockbufIO;

}  // namespace vexo
