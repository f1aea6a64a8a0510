// The bytes of an SMB message as signatures and encryption see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexo {

class NetBuf;

// The message from buffer offset `from` to its end, linked buffers
// included; a message shorter than that fails the buffer's bounds check.
// The buffer's cursor and byte order are kept.
std::string messageBytes(NetBuf& msg, uint32_t from);

// The same bytes without a copy where the message is one buffer (a
// received one always is); valid while the buffer is left alone.
class MessageView {
public:
    MessageView(NetBuf& msg, uint32_t from);
    const unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::string m_copy;
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace vexo
