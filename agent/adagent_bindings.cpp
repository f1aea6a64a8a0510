// The agent's binding table: one caching binding per domain and one for the
// global catalog ("$"), made on first use; the small members over it, the
// internals dump and the connection test. Channel "base.adagent".
#include "agent/adagent.h"

#include "cache/adcachebind.h"
#include "msrpc/netlogon.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/rpcclient.h"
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
    // stays, since its caller may already use it; the other is destroyed
    // once the lock is released.
    vexo::Lock lock(bindingsMutex);
    auto [entry, inserted] = bindings.try_emplace(key, std::move(made));
    ADCacheBinding* kept = entry->second.get();
    lock.unLock();
    if (!inserted)
        made.reset();
    return kept;
}

ADCacheBinding* ADAgent::findBinding(const std::string& name)
{
    vexo::Lock lock(bindingsMutex);
    const auto found = bindings.find(vexo::toUpper(name));
    return found == bindings.end() ? nullptr : found->second.get();
}

struct sockaddr_in ADAgent::getBindingAddress(const std::string& name)
{
    ADCacheBinding* binding = findBinding(name);
    if (binding == nullptr) {
        struct sockaddr_in none {};
        return none;
    }
    return binding->address();
}

void ADAgent::closeBinding(const std::string& key)
{
    vexo::Lock lock(bindingsMutex);
    const auto found = bindings.find(key);
    if (found != bindings.end())
        found->second->close();
}

vexo::ADObject ADAgent::fetchFromGC(const std::string& dn, const char* const* attrs)
{
    return gcBinding->fetch(dn, attrs, "(objectclass=*)", vexo::CacheOps(7), false);
}

std::string ADAgent::dumpInternals()
{
    std::string text = "===================adagent internals===================\n";
    text += "Binding Table\n";
    {
        vexo::Lock lock(bindingsMutex);
        for (const auto& [key, binding] : bindings) {
            text += " " + key + "=>" + binding->getServer() + "(" + binding->getDomain() + ") ";
            text += binding->isConnected() ? "connected" : "disconnected";
            text += "\n";
        }
    }
    text += "\nNetlogon Secure Channel\n";
    const std::shared_ptr<vexo::NetLogon> channel = vexo::PeekCachedNetLogon();
    if (channel) {
        text += " " + channel->computerName() + "=>" + channel->accountName() + " authenticated(" +
                channel->describe() + ")";
    } else {
        text += " none";
    }
    text += "\n";
    return text;
}

ADCacheBinding* AgentGetBinding(const std::string& domain, const std::string& /*ignored*/, void** out)
{
    if (out != nullptr)
        *out = nullptr;
    ADAgent* agent = ADAgent::instance(false, false);
    return agent == nullptr ? nullptr : agent->getBinding(domain);
}

ADHealingBinding* ADAgent::agentDCBinding() { return dcBinding; }

bool ADAgent::isConnected()
{
    ADCacheBinding* binding = dcBinding;
    if (!vexo::isDnsUp() || binding == nullptr || !started.load())
        return false;
    return binding->isHealthy();
}
