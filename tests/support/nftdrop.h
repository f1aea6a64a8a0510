// nft rules that drop TCP or UDP packets to one address and port, in a table
// of their own that goes away with the object. Only inside a private network
// namespace (Sandbox::privateNetwork()); elsewhere the constructor throws.
//
//   vexo::test::NftDrop drop;
//   drop.dropInput("127.4.5.6", 445);   // SYN vanishes: connect times out
//   drop.dropOutput("127.4.5.6", 88);   // dropped on the way out: a TCP connect
//                                       // also times out (the kernel retries the
//                                       // SYN); a UDP send fails with EPERM
// For a connect that fails at once, see routeblock.h.
#pragma once

#include <string>

namespace vexo::test {

class NftDrop {
public:
    NftDrop();
    ~NftDrop();
    NftDrop(const NftDrop&) = delete;
    NftDrop& operator=(const NftDrop&) = delete;

    // protocol "tcp" or "udp"; throws std::runtime_error when nft fails.
    NftDrop& dropInput(const std::string& address, int port, const std::string& protocol = "tcp");
    NftDrop& dropOutput(const std::string& address, int port, const std::string& protocol = "tcp");

    // The table's rules as nft lists them.
    std::string list() const;

private:
    void add(const char* chain, const std::string& address, int port, const std::string& protocol);

    std::string m_table;
};

}  // namespace vexo::test
