/*
 * Adds ip policy rules that refuse matching traffic ahead of the lookup in the local table. The
 * kernel tries rules by rising preference, and the local lookup normally stands at 0, in front of
 * all others. The constructor therefore moves it to 100 first, add() fills the places from 10 up,
 * and the destructor undoes both.
 */
#include "tests/support/routeblock.h"

#include "tests/support/netenv.h"


#include <stdexcept>

namespace vexo::test {

namespace {

// The first rule gets 10, the third 12. They come before the moved local lookup only while below
// kLocalPref, which leaves room for 90.
constexpr int kFirstPref = 10;
constexpr const char* kLocalPref = "100";

void ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult r = runTool(argv);
    if (r.exitCode != 0) {
        std::string line;
        for (const auto& a : argv)
            line += a + " ";
        throw std::runtime_error(line + "failed: " + r.output);
    }
}

}  // namespace

RouteBlock::RouteBlock()
{
    if (!inPrivateNetwork())
        throw std::runtime_error("RouteBlock outside a private network namespace (use Sandbox::privateNetwork())");
    const ToolResult rules = runTool({"ip", "rule", "show", "pref", "0"});
    if (rules.output.find("lookup local") != std::string::npos) {
        // The new place is filled before the old one is emptied, so local addresses stay reachable
        // throughout; the destructor keeps to the same order.
        ip({"rule", "add", "pref", kLocalPref, "lookup", "local"});
        ip({"rule", "del", "pref", "0"});
        m_movedLocal = true;
    }
}

RouteBlock::~RouteBlock()
{
    // Calls runTool() and not ip(), which throws on failure: a destructor must not, and the later
    // steps still have to run.
    for (const auto& pref : m_prefs)
        runTool({"ip", "rule", "del", "pref", pref});
    if (m_movedLocal) {
        runTool({"ip", "rule", "add", "pref", "0", "lookup", "local"});
        runTool({"ip", "rule", "del", "pref", kLocalPref});
    }
}

RouteBlock& RouteBlock::unreachable(const std::string& address, int port, const std::string& protocol)
{
    add("unreachable", address, port, protocol);
    return *this;
}

RouteBlock& RouteBlock::prohibit(const std::string& address, int port, const std::string& protocol)
{
    add("prohibit", address, port, protocol);
    return *this;
}

void RouteBlock::add(const char* action, const std::string& address, int port, const std::string& protocol)
{
    checkRuleTarget(address, port, protocol);
    const std::string pref = std::to_string(kFirstPref + static_cast<int>(m_prefs.size()));
    ip({"rule", "add", "pref", pref, "to", address, "ipproto", protocol, "dport", std::to_string(port), action});
    // Recorded only once ip has succeeded: a failed rule is not on the destructor's list, and its
    // preference is used again by the next call.
    m_prefs.push_back(pref);
}

}  // namespace vexo::test
