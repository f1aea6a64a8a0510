// The agent's binding table: one caching binding per domain and one for the
// global catalog ("$"), made on first use; and the connection test.
// Channel "base.adagent".
#include "agent/adagent.h"

#include "cache/adcachebind.h"
#include "net/dnscache.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace {

const vexo::LoggerPtr& bindingsLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

}  // namespace

ADCacheBinding* ADAgent::getBinding(const std::string& name)
{
    if (name != "$" && !isKnownDomain(name, false))
        throw KerberosException(static_cast<int>(KRB5_REALM_UNKNOWN),
                                vexo::stringPrintf("No such domain: %s", name.c_str()), __FILE__, __LINE__);
    const std::string key = vexo::toUpper(name);
    {
        vexo::Lock lock(bindingsMutex);
        const auto found = bindings.find(key);
        if (found != bindings.end())
            return found->second.get();
    }
    // Made outside the lock: construction may take a while.
    std::unique_ptr<ADCacheBinding> made;
    try {
        VEXO_LOG(bindingsLogger(), vexo::Logger::DEBUG, "getBinding to domain:%s", key.c_str());
        made = std::make_unique<ADCacheBinding>(this, machineCCache, key, "", "");
    } catch (const VEXOException& error) {
        VEXO_LOG(bindingsLogger(), vexo::Logger::INFO, "Create binding to %s failed: %s", key.c_str(), error.what());
        throw;
    }
    // Two threads may make one domain's binding at once: the first stored
    // stays, since its caller may already use it; the other is dropped.
    vexo::Lock lock(bindingsMutex);
    auto [entry, inserted] = bindings.emplace(key, std::move(made));
    ADCacheBinding* kept = entry->second.get();
    lock.unLock();
    return kept;
}

ADHealingBinding* ADAgent::agentDCBinding() { return dcBinding; }

bool ADAgent::isConnected()
{
    ADCacheBinding* binding = dcBinding;
    if (!vexo::isDnsUp() || binding == nullptr || !started.load())
        return false;
    return binding->isHealthy();
}
