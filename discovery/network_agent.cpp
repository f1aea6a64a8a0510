#include "discovery/network_agent.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<NetworkAgent*> installedAgent{nullptr};

}  // namespace

NetworkAgent* networkAgent() { return installedAgent.load(std::memory_order_acquire); }

void setNetworkAgent(NetworkAgent* agent) { installedAgent.store(agent, std::memory_order_release); }

}  // namespace vexo
