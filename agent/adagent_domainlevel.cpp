// The domain functional level: from the agent's binding when it has one,
// else from a connectionless root-DSE read, cached for the process.
#include "agent/adagent.h"

#include <map>

#include "adobject/adobject.h"
#include "agent/adagent_internal.h"
#include "binding/udpbind.h"
#include "cache/adcachebind.h"
#include "discovery/dcinfo.h"
#include "discovery/netstate.h"
#include "net/dnscache.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

namespace {

using vexo::agent_detail::agentLogger;

// Windows Server 2008 domain functional level.
const int LEVEL_W2K8 = 3;

// Upper-case domain -> level. Its mutex is held across a query, so callers
// for an uncached domain wait for one root-DSE read.
struct LevelCache {
    vexo::Mutex mutex;
    std::map<std::string, int> levels;
};

LevelCache& levelCache()
{
    // Never destroyed: callers may run during exit.
    static vexo::NoDestructor<LevelCache> cache;
    return cache.get();
}

// -1 when DNS is down, no controller is found or the read fails; nothing is
// cached then.
int queryLevel(const std::string& key)
{
    // A host that names no domain has none to ask.
    if (key.empty() || !vexo::isDnsUp()) {
        return -1;
    }
    try {
        vexo::SrvEntryList controllers;
        vexo::NetworkState::getDCsForDomain(vexo::toLower(key), vexo::SERVICE_LDAP, controllers, 0, false);
        if (controllers.empty()) {
            return -1;
        }
        vexo::UDPBinding binding(vexo::toLower(controllers.front().host));
        static const char* const ATTRS[] = {"domainFunctionality", nullptr};
        vexo::ADObject root = binding.fetch("", ATTRS, "(objectclass=*)");
        const int level = root ? vexo::getIntAttr(root, "domainFunctionality", 0) : 0;
        VEXO_LOG(agentLogger(), vexo::Logger::DEBUG, "Domain=%s  with functionality=%d", key.c_str(), level);
        return level;
    } catch (const VEXOException&) {
        VEXO_LOG(agentLogger(), vexo::Logger::DEBUG, "Failed to get domainFunctionality for domain '%s'.",
                 key.c_str());
        return -1;
    }
}

}  // namespace

// Both without the dynamic-type check: its reference to the agent's type
// information would link the whole agent into programs that only ask for
// the level (this unit comes with every program linking the agent's
// start-up objects).
__attribute__((no_sanitize("vptr"))) int ADAgent::getBindingDomainLevel(const std::string& domainName)
{
    const std::string key = domainName.empty() ? domain : vexo::toUpper(domainName);
    vexo::Lock lock(bindingsMutex);
    const auto found = bindings.find(key);
    if (found == bindings.end())
        return -1;
    return found->second->domainLevel();
}

__attribute__((no_sanitize("vptr"))) bool ADAgent::DomainLevelIsPreW2K8(const std::string& domainName)
{
    ADAgent* agent = ADAgent::current();
    int level = agent != nullptr ? agent->getBindingDomainLevel(domainName) : -1;
    if (level == -1) {
        const std::string key =
            vexo::toUpper(domainName.empty() ? vexo::loadSettingOrDefault("domain", "") : domainName);
        LevelCache& cache = levelCache();
        vexo::Lock guard(cache.mutex);
        const auto cached = cache.levels.find(key);
        if (cached != cache.levels.end()) {
            level = cached->second;
        } else {
            level = queryLevel(key);
            if (level != -1) {
                cache.levels[key] = level;
            }
        }
    }
    const bool preW2K8 = level != -1 && level < LEVEL_W2K8;
    VEXO_LOG(agentLogger(), vexo::Logger::DEBUG, "Domain Level for '%s' is%s PreW2K8", domainName.c_str(),
             preW2K8 ? "" : " not");
    return preW2K8;
}
