// The cached NETLOGON channel's surroundings for a test's scope: the
// controllers it is given instead of NetworkState's selection, and a clock
// the test sets. At the end the channel is closed and forgotten and the
// former finder and clock come back. No GoogleTest in here.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "msrpc/rpcwrap.h"

namespace vexo::test {

class ChannelScope {
public:
    ChannelScope()
    {
        m_finder = setNetLogonDcFinder([this](const std::string& domain) {
            domains.push_back(domain);
            return dcs;
        });
        m_clock = setNetLogonClock([this] { return now; });
    }
    ~ChannelScope()
    {
        ReleaseNetLogonConnection(true);
        setNetLogonDcFinder(std::move(m_finder));
        setNetLogonClock(std::move(m_clock));
    }
    ChannelScope(const ChannelScope&) = delete;
    ChannelScope& operator=(const ChannelScope&) = delete;

    // What the finder answers, best first.
    std::vector<std::string> dcs{"dc1.vexolab.test"};
    // The domains it was asked about.
    std::vector<std::string> domains;
    time_t now = 1000000000;

private:
    NetLogonDcFinder m_finder;
    NetLogonClock m_clock;
};

}  // namespace vexo::test
