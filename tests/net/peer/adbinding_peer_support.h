// What the AD binding's peer tests share: one administrator cache per
// suite, the network state's counts for a controller, a rule that answers
// dc1's port with a reset, shell commands run under the administrator
// cache, and bytes in hex as tshark prints a payload.
#pragma once

#include "discovery/netstate.h"
#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/nft_output_table.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vexo::test {

// The administrator's TGT in a FILE cache of a scratch directory; the
// directory (and the cache with it) goes with the object.
class AdminCache {
public:
    explicit AdminCache(const Lab& lab)
        : m_dir("adbinding-admin"), m_name("FILE:" + m_dir.path() + "/admin.ccache")
    {
        m_ok = shell("KRB5CCNAME=" + m_name + " kinit administrator@" + lab.realm() + " < " +
                         lab.adminPasswordFile(),
                     &m_output) == 0;
    }
    AdminCache(const AdminCache&) = delete;
    AdminCache& operator=(const AdminCache&) = delete;

    const std::string& name() const { return m_name; }
    bool ok() const { return m_ok; }
    const std::string& output() const { return m_output; }

    // Runs command with this cache as the default one; its exit status.
    int run(const std::string& command, std::string* output) const
    {
        return shell("export KRB5CCNAME=" + m_name + "; " + command, output);
    }

private:
    ScratchDir m_dir;
    std::string m_name;
    bool m_ok = false;
    std::string m_output;
};

// Failures and successes the network state counted for name.
struct DCCounts {
    int failures = 0;
    int successes = 0;
};

inline DCCounts dcCounts(const std::string& name)
{
    const DCStatPtr stat = NetworkState::getDCStat(name);
    if (!stat)
        return {};
    return {stat->failures.load(), stat->successes.load()};
}

// Every TCP segment the client namespace sends to address:port is refused
// on its way out with a reset, so connects fail at once and an open
// connection is reset at its next request. In a table of its own, deleted
// by remove() or the destructor.
class ResetRule {
public:
    ResetRule(const std::string& address, int port)
        : m_table("vexo_adbind", {"ip daddr " + address + " tcp dport " + std::to_string(port) +
                                  " reject with tcp reset"})
    {
    }

    void remove() { m_table.remove(); }

private:
    NftOutputTable m_table;
};

// The hex digits of bytes, as tshark prints a payload without colons.
inline std::string hexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace vexo::test
