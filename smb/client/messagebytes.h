// The bytes of an SMB message as signatures and encryption see them.
#pragma once

#include <cstdint>
#include <string>

namespace vexo {

class NetBuf;

// The message from buffer offset `from` to its end, linked buffers
// included; a message shorter than that fails the buffer's bounds check.
// The buffer's cursor and byte order are kept.
std::string messageBytes(NetBuf& msg, uint32_t from);

}  // namespace vexo
