#include "tests/smb/support/socket_double.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace vexo::test {

SocketDouble::~SocketDouble() = default;

void SocketDouble::serve(std::string bytes, std::vector<std::size_t> pieces)
{
    m_bytes = std::move(bytes);
    m_at = 0;
    m_pieces = std::move(pieces);
    m_piece = 0;
}

NetAddr& SocketDouble::resolveName(const std::string&)
{
    return address;
}

void SocketDouble::connect(const NetAddr& target, int)
{
    calls.push_back("connect");
    // As the real socket: one connection at a time.
    if (open)
        throw BSDSocketsException(__FILE__, __LINE__,
                                  "BSDSOckets::connect - Socket Already open (fd=3). Close it first", EALREADY);
    if (onConnect)
        onConnect();
    address = target;
    open = true;
}

void SocketDouble::disconnect()
{
    calls.push_back("disconnect");
    open = false;
}

void SocketDouble::send(const NetBuf& buffer)
{
    const auto flat = buffer.flatten();
    send(flat->start(), static_cast<std::size_t>(flat->size()));
}

void SocketDouble::send(const void* bytes, std::size_t length)
{
    calls.push_back("send " + std::to_string(length));
    if (onSend)
        onSend();
    sent.emplace_back(static_cast<const char*>(bytes), length);
}

int SocketDouble::recv(NetBuf&)
{
    calls.push_back("receive");
    if (onReceive)
        onReceive();
    return 0;
}

int SocketDouble::recv(void* bytes, std::size_t length)
{
    calls.push_back("raw " + std::to_string(length));
    if (m_at >= m_bytes.size())
        throw BSDSocketsException(__FILE__, __LINE__, "BSDSockets::recv - received 0 byte as connection is closed",
                                  ECONNABORTED);
    std::size_t n = std::min(length, m_bytes.size() - m_at);
    if (!m_pieces.empty()) {
        const std::size_t piece = m_pieces[std::min(m_piece, m_pieces.size() - 1)];
        ++m_piece;
        if (piece > 0)
            n = std::min(n, piece);
    }
    std::memcpy(bytes, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int>(n);
}

}  // namespace vexo::test
