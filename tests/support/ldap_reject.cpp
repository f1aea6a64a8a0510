#include "tests/support/ldap_reject.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/netenv.h"

namespace vexo::test {

namespace {

std::atomic<int> tableCounter{0};

}  // namespace

LdapPortsRejected::LdapPortsRejected(const std::string& ip)
    : m_table("vexo_ldapreject_" + std::to_string(::getpid()) + "_" + std::to_string(tableCounter++))
{
    const std::string script = "add table inet " + m_table + "\n" + "add chain inet " + m_table +
                               " out { type filter hook output priority 0; }\n" + "add rule inet " + m_table +
                               " out ip daddr " + ip + " tcp dport { 389, 3268 } reject with tcp reset\n" +
                               "add rule inet " + m_table + " out ip daddr " + ip + " udp dport 389 reject\n";
    const ToolResult result = runTool({"nft", "-f", "-"}, script);
    if (result.exitCode != 0)
        throw std::runtime_error("nft: " + result.output);
}

LdapPortsRejected::~LdapPortsRejected() { runTool({"nft", "delete", "table", "inet", m_table}); }

}  // namespace vexo::test
