#include "objecthelper/helper_agent.h"

#include <atomic>

namespace vexo {

namespace {

std::atomic<HelperAgent*> installed{nullptr};

}  // namespace

HelperAgent* helperAgent() { return installed.load(std::memory_order_acquire); }

void setHelperAgent(HelperAgent* agent) { installed.store(agent, std::memory_order_release); }

ADCacheBinding* HelperAgent::agentCacheBinding() { return nullptr; }

bool HelperAgent::isNtlmBlocked(const std::string&) { return false; }

bool HelperAgent::isForeignSID(const SID&) { return false; }

ADObject HelperAgent::findObject(const std::string&, const std::string&, bool, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject HelperAgent::findPrincipal(const std::string&, bool, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

void HelperAgent::parseName(std::string&, std::string&) {}

bool HelperAgent::isOutboundOnlyTrust(const std::string&, bool) { return false; }

int HelperAgent::findAltUpnForest(const std::string&, std::vector<std::string>&, bool) { return 0; }

ADObject HelperAgent::getForeignUser(const std::string&, const std::string&, CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

ADObject HelperAgent::find(const Guid&, const char* const*, const CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

std::string HelperAgent::agentDomain() const { return {}; }

ADCacheBinding* HelperAgent::agentGCBinding() { return nullptr; }

ADObject HelperAgent::findbyAttr(ADCacheBinding*, ADCacheBinding*, const std::string&, const std::string&,
                                 const std::string&, const char* const*, const CacheOps&)
{
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

bool HelperAgent::isOutBoundTrust(const SID&, bool def) { return def; }

}  // namespace vexo
