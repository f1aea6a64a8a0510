// The NETLOGON secure channel that the process keeps open for its
// pass-through work, as the diagnostics see it. No channel is kept yet.
#pragma once

#include <memory>
#include <string>

namespace vexo {

class RPCClient;

struct CachedNetLogon {
    // The channel client's computer name and the account name kept beside
    // it.
    std::string computerName;
    std::string accountName;
    std::shared_ptr<RPCClient> client;
};

// The established channel, or none.
std::shared_ptr<CachedNetLogon> PeekCachedNetLogon();

}  // namespace vexo
