// Counts the TCP connections the lab's client namespace opens to one
// address and port (the SYN packets on the way out).
#pragma once

#include <string>

#include "tests/support/nft_output_table.h"

namespace vexo::test {

class TcpConnectCounter {
public:
    // Throws std::runtime_error when nft fails.
    TcpConnectCounter(const std::string& ip, int port);

    // The connections opened since the counter was made.
    long count() const;

private:
    NftOutputTable m_table;
};

}  // namespace vexo::test
