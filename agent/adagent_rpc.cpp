// The agent as the RPC parameter records see it (msrpc/rpc_agent.h): the
// joined domain, the NTLM domain map and the domain controller of the
// joined domain's binding. Installed with the agent, removed with it.
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "msrpc/rpc_agent.h"
#include "runtime/mutex.h"

namespace {

class AgentRpcView final : public vexo::RpcAgent {
public:
    std::string joinedDomain() override
    {
        ADAgent* agent = ADAgent::current();
        return agent != nullptr ? agent->domain : std::string();
    }

    vexo::NtlmDomainMap* domainMap() override
    {
        ADAgent* agent = ADAgent::current();
        return agent != nullptr ? agent->ntlmDomainMap.get() : nullptr;
    }

    std::string bindingServer() override
    {
        ADAgent* agent = ADAgent::current();
        if (agent == nullptr)
            return {};
        vexo::Lock lock(agent->bindingsMutex);
        return agent->dcBinding != nullptr ? agent->dcBinding->getServer() : std::string();
    }
};

AgentRpcView g_view;

}  // namespace

// adagent.cpp: with the agent's creation and destruction.
void installRpcAgent(bool installed) { vexo::setRpcAgent(installed ? &g_view : nullptr); }
