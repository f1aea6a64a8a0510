/*
 * Feeds nft one script that makes the table, its chain and the rules; the name kept in m_table is
 * what later calls find the table by.
 */
#include "tests/support/nft_output_table.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "tests/support/netenv.h"

namespace vexo::test {

namespace {

std::atomic<int> tableCounter{0};

}  // namespace

NftOutputTable::NftOutputTable(const std::string& prefix, const std::vector<std::string>& rules)
    : m_table(prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(tableCounter++))
{
    // nft applies a script as one transaction, so a bad rule leaves no table behind when the
    // constructor throws and no destructor runs.
    std::string script = "add table inet " + m_table + "\n" + "add chain inet " + m_table +
                         " out { type filter hook output priority 0; }\n";
    for (const std::string& rule : rules)
        script += "add rule inet " + m_table + " out " + rule + "\n";
    const ToolResult result = runTool({"nft", "-f", "-"}, script);
    if (result.exitCode != 0)
        throw std::runtime_error("nft: " + result.output);
}

std::string NftOutputTable::list() const
{
    const ToolResult result = runTool({"nft", "list", "table", "inet", m_table});
    if (result.exitCode != 0)
        throw std::runtime_error("nft: " + result.output);
    return result.output;
}

void NftOutputTable::remove()
{
    // An empty name marks a table already removed, so the destructor after an explicit remove()
    // does nothing.
    if (m_table.empty())
        return;
    runTool({"nft", "delete", "table", "inet", m_table});
    m_table.clear();
}

}  // namespace vexo::test
