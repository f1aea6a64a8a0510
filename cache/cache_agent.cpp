#include "cache/cache_agent.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<CacheAgent*> installedAgent{nullptr};

}  // namespace

CacheAgent* cacheAgent() { return installedAgent.load(std::memory_order_acquire); }

void setCacheAgent(CacheAgent* agent) { installedAgent.store(agent, std::memory_order_release); }

}  // namespace vexo
