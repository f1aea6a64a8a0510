/*
 * Keeps one nft table with an input and an output chain, both accepting by default, and appends a
 * drop rule to one of them per call. The constructor makes the table, dropInput() and dropOutput()
 * go through add(), and the destructor deletes the table together with its rules.
 */
#include "tests/support/nftdrop.h"

#include "tests/support/netenv.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace vexo::test {

namespace {

std::atomic<int> tableCounter{0};

ToolResult nft(const std::string& script)
{
    return runTool({"nft", "-f", "-"}, script);
}

}  // namespace

NftDrop::NftDrop()
{
    if (!inPrivateNetwork())
        throw std::runtime_error("NftDrop outside a private network namespace (use Sandbox::privateNetwork())");
    // Process id and counter keep the names apart: the first object in process 4242 gets
    // vexo_drop_4242_0, the next vexo_drop_4242_1.
    m_table = "vexo_drop_" + std::to_string(::getpid()) + "_" + std::to_string(tableCounter++);
    const ToolResult r = nft("add table inet " + m_table + "\n" + "add chain inet " + m_table +
                             " input { type filter hook input priority 0; policy accept; }\n" +
                             "add chain inet " + m_table +
                             " output { type filter hook output priority 0; policy accept; }\n");
    if (r.exitCode != 0)
        throw std::runtime_error("nft table " + m_table + ": " + r.output);
}

NftDrop::~NftDrop()
{
    // A failure here goes unreported, as an exception leaving a destructor would end the program.
    nft("delete table inet " + m_table + "\n");
}

NftDrop& NftDrop::dropInput(const std::string& address, int port, const std::string& protocol)
{
    add("input", address, port, protocol);
    return *this;
}

NftDrop& NftDrop::dropOutput(const std::string& address, int port, const std::string& protocol)
{
    add("output", address, port, protocol);
    return *this;
}

std::string NftDrop::list() const
{
    return runTool({"nft", "list", "table", "inet", m_table}).output;
}

void NftDrop::add(const char* chain, const std::string& address, int port, const std::string& protocol)
{
    // The values go into the script's text as they are, so the check has to come before it is
    // built.
    checkRuleTarget(address, port, protocol);
    const ToolResult r = nft("add rule inet " + m_table + " " + chain + " ip daddr " + address + " " + protocol +
                             " dport " + std::to_string(port) + " drop\n");
    if (r.exitCode != 0)
        throw std::runtime_error("nft rule: " + r.output);
}

}  // namespace vexo::test
