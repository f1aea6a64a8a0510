// The agent as the RPC parameter records reach it: installed with the
// process-wide agent, answering from its fields, removed with it.
#include <gtest/gtest.h>

#include "agent/adagent.h"
#include "msrpc/ntlmdomainmap.h"
#include "msrpc/rpc_agent.h"
#include "tests/agent/support/agent_fixture.h"

namespace vexo::test {
namespace {

class AgentRpcView : public AgentFixture {};

TEST_F(AgentRpcView, InstalledWithTheAgentAndRemovedWithIt)
{
    EXPECT_EQ(rpcAgent(), nullptr);
    ADAgent* agent = ADAgent::instance(true, false);
    ASSERT_NE(agent, nullptr);
    RpcAgent* view = rpcAgent();
    ASSERT_NE(view, nullptr);
    agent->domain = "VEXOLAB.TEST";
    agent->ntlmDomainMap->addMap("vexolab.test", "vexolab");
    EXPECT_EQ(view->joinedDomain(), "VEXOLAB.TEST");
    ASSERT_EQ(view->domainMap(), agent->ntlmDomainMap.get());
    EXPECT_EQ(view->domainMap()->getNtlmDomain("VEXOLAB.TEST"), "VEXOLAB");
    EXPECT_EQ(view->bindingServer(), "") << "no binding yet";
    delete agent;
    EXPECT_EQ(rpcAgent(), nullptr);
}

}  // namespace
}  // namespace vexo::test
