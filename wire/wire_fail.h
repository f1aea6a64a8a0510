// Failures shared by the protocol-structure codecs of the wire component.
#pragma once

#include "wire/netbuf.h"

#include <cstdint>

namespace vexo {

// BadDataException (rc 0) with a printf-style message cut at 511 characters.
[[noreturn]] void raiseBadData(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Moves the cursor to an absolute position computed in 64 bits from peer
// offsets; beyond the capacity it raises the NetBuf capacity failure and
// leaves the cursor alone.
void seekAbsolute(NetBuf& buf, uint64_t position);

}  // namespace vexo
