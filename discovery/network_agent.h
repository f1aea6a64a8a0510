// What the network state asks of the process's agent. The agent sits above
// the network state: it installs itself here when it is created
// (ADAgent::instance), so the network state sees no agent before that, as
// it always has.
#pragma once

#include "adobject/adobject.h"

#include <string>

namespace vexo {

class NetworkAgent {
public:
    // The domain is a Kerberos realm of another kind.
    virtual bool isMitRealm(const std::string& domain) = 0;
    // The domain is reached only through an outbound trust; def when the
    // agent knows nothing of it.
    virtual bool isOutboundOnlyTrust(const std::string& domain, bool def) = 0;
    // The trust objects of a domain, appended to out; false when no search
    // succeeded.
    virtual bool getDomainTrusts(const std::string& domain, const std::string& site, const std::string& filter,
                                 const char* const* attrs, ADObjectList& out) = 0;
    // The agent is stopping: long walks end early.
    virtual bool isShuttingDown() const = 0;

protected:
    ~NetworkAgent() = default;
};

// The installed agent, or nullptr.
NetworkAgent* networkAgent();
// Installs (or, with nullptr, removes) the agent.
void setNetworkAgent(NetworkAgent* agent);

}  // namespace vexo
