// What the object helpers ask of the process's agent, which sits above
// them: the agent implements this and installs itself when it is made
// (ADAgent::instance). Without an agent the helpers take their plain rules.
#pragma once

#include "cache/cache_agent.h"

class ADHealingBinding;

namespace vexo {

class HelperAgent : public CacheAgent {
public:
    // The binding to the joined domain's controllers; null before it exists.
    virtual ADHealingBinding* agentDCBinding() = 0;

protected:
    ~HelperAgent() = default;
};

// The installed agent, or nullptr.
HelperAgent* helperAgent();
// Installs (or, with nullptr, removes) the agent.
void setHelperAgent(HelperAgent* agent);

}  // namespace vexo
