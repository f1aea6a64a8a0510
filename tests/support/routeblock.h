// Policy-routing rules that make a connect to one address and port fail
// inside connect() itself, as an unreachable network does. (An nft drop,
// even in the output chain, only makes a TCP connect time out: the kernel
// retransmits the SYN.) Only inside a private network namespace
// (Sandbox::privateNetwork()); elsewhere the constructor throws.
//
//   vexo::test::RouteBlock block;
//   block.unreachable("127.4.5.6", 88);   // connect(): ENETUNREACH at once
//   block.prohibit("127.4.5.6", 464);     // connect(): EACCES at once
#pragma once

#include <string>
#include <vector>

namespace vexo::test {

class RouteBlock {
public:
    // Moves the local table's lookup behind the rules this object adds.
    RouteBlock();
    // Removes its rules and puts the local lookup back in front.
    ~RouteBlock();
    RouteBlock(const RouteBlock&) = delete;
    RouteBlock& operator=(const RouteBlock&) = delete;

    // protocol "tcp" or "udp"; throws std::runtime_error when ip fails.
    RouteBlock& unreachable(const std::string& address, int port, const std::string& protocol = "tcp");
    RouteBlock& prohibit(const std::string& address, int port, const std::string& protocol = "tcp");

private:
    void add(const char* action, const std::string& address, int port, const std::string& protocol);

    std::vector<std::string> m_prefs;
    bool m_movedLocal = false;
};

}  // namespace vexo::test
