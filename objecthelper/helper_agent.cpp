#include "objecthelper/helper_agent.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<HelperAgent*> installed{nullptr};

}  // namespace

HelperAgent* helperAgent() { return installed.load(std::memory_order_acquire); }

void setHelperAgent(HelperAgent* agent) { installed.store(agent, std::memory_order_release); }

}  // namespace vexo
