/*
 * Reads the packet count of a single counting rule back out of nft's listing of the table.
 */
#include "tests/support/port_counter.h"

#include <stdexcept>

namespace vexo::test {

// The flags test matches a SYN without ACK, so a SYN-ACK sent in answer is not counted.
TcpConnectCounter::TcpConnectCounter(const std::string& ip, int port)
    : m_table("vexo_tcpcount",
              {"ip daddr " + ip + " tcp dport " + std::to_string(port) + " tcp flags & (syn | ack) == syn counter"})
{
}

long TcpConnectCounter::count() const
{
    const std::string listing = m_table.list();
    const std::size_t at = listing.find("counter packets ");
    if (at == std::string::npos)
        throw std::runtime_error("nft: no counter in " + listing);
    // 16 is the length of the text searched for, and stol stops at the first non-digit: "counter
    // packets 3 bytes 180" gives 3.
    return std::stol(listing.substr(at + 16));
}

}  // namespace vexo::test
