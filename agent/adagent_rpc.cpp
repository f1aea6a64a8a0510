// The agent as the RPC parameter records see it (msrpc/rpc_agent.h): the
// joined domain, the NTLM domain map, the domain controller of the joined
// domain's binding and the user lookup by name. Installed with the agent,
// removed with it.
#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "msrpc/rpc_agent.h"
#include "objecthelper/userlookup.h"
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

    // Cache read, write and USN check; users of trusted domains allowed.
    vexo::ADObject findUserByName(const std::string& name) override
    {
        vexo::CacheOps ops = vexo::CACHE_OPS_DEFAULT;
        return vexo::findUserByName(name, ops, true, false);
    }
};

AgentRpcView g_view;

}  // namespace

// adagent.cpp: with the agent's creation and destruction.
void installRpcAgent(bool installed) { vexo::setRpcAgent(installed ? &g_view : nullptr); }
