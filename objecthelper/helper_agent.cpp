#include "objecthelper/helper_agent.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<HelperAgent*> installed{nullptr};

}  // namespace

HelperAgent* helperAgent() { return installed.load(std::memory_order_acquire); }

void setHelperAgent(HelperAgent* agent) { installed.store(agent, std::memory_order_release); }

ADCacheBinding* HelperAgent::agentCacheBinding() { return nullptr; }

ADObject HelperAgent::findObject(const std::string&, const std::string&, bool, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

}  // namespace vexo
