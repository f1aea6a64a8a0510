// What the RPC parameter records ask of the process's agent: the joined
// domain, its NTLM domain map and the domain controller of its directory
// binding, and the user lookup by name of the RPC wrappers. The agent sits
// above this component: it installs itself here when it is created and
// removes itself when it goes, so a process without an agent sees none.
#pragma once

#include <string>

#include "adobject/adobject.h"

namespace vexo {

class NtlmDomainMap;

class RpcAgent {
public:
    // The joined domain's DNS name.
    virtual std::string joinedDomain() = 0;
    // The agent's map, or none.
    virtual NtlmDomainMap* domainMap() = 0;
    // The domain controller the agent's directory binding uses ("" without
    // a binding), read under the binding's locks.
    virtual std::string bindingServer() = 0;
    // The user object of a name in any of its forms (the user lookup's
    // object, an empty object or a negative entry); the empty handle when
    // the process has no user lookup.
    virtual ADObject findUserByName(const std::string& name);

protected:
    ~RpcAgent() = default;
};

// The installed agent, or nullptr.
RpcAgent* rpcAgent();
// Installs (or, with nullptr, removes) the agent.
void setRpcAgent(RpcAgent* agent);

}  // namespace vexo
