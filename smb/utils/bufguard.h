// Puts a NetBuf's cursor and byte order back as they were when the guard
// was made, however the scope is left.
#pragma once

#include <cstdint>

#include "wire/netbuf.h"

namespace vexo {

class BufGuard {
public:
    explicit BufGuard(NetBuf& buf) : m_buf(buf), m_cursor(buf.cursorOffset()), m_order(buf.byteOrder()) {}
    ~BufGuard()
    {
        m_buf.setByteOrder(m_order);
        m_buf.setCursor(m_cursor);
    }
    BufGuard(const BufGuard&) = delete;
    BufGuard& operator=(const BufGuard&) = delete;

private:
    NetBuf& m_buf;
    uint32_t m_cursor;
    uint32_t m_order;
};

}  // namespace vexo
