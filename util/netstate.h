// The process's memory of domains, controllers, sites and controller health.
// Every operation is a static member of NetworkState; there are no
// instances. Messages go to the channel "network.state".
#pragma once

#include <string>

namespace vexo {

class NetworkState {
public:
    NetworkState() = delete;

    // Whether the configuration forbids using the domain.
    static bool isDomainBlocked(const std::string& domain);
};

}  // namespace vexo
