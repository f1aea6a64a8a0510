// The installed agent's DC cache, for the helpers that write to it directly.
#pragma once

#include "cache/cache_agent.h"
#include "objecthelper/helper_agent.h"

namespace vexo::objecthelper_detail {

// Null when no agent is installed (or it has no cache).
inline VexoCache* agentCache()
{
    HelperAgent* agent = helperAgent();
    return agent != nullptr ? agent->agentDCCache() : nullptr;
}

}  // namespace vexo::objecthelper_detail
