// What the caching binding asks of the process's agent. The agent sits above
// the cache: it hands itself to the bindings it makes and installs itself
// here when it is created (ADAgent::instance), so that the cache's own
// code sees it too. Without an agent a caching binding has no caches, no
// forest and no credentials to renew: it is then a plain directory binding,
// and it stores no negative entries (it counts as disconnected).
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"

#include <string>

class ADCacheBinding;

namespace vexo {

class KerberosContext;
class VexoCache;

class CacheAgent {
public:
    // The forest root domain (empty until known): the global catalog's domain.
    virtual std::string agentForest() const = 0;
    // The agent's Kerberos context, shared by the bindings it makes.
    virtual KerberosContext* agentKrbContext() = 0;
    // The object caches of the domain-controller and global-catalog
    // bindings (not owned; may be null).
    virtual VexoCache* agentDCCache() = 0;
    virtual VexoCache* agentGCCache() = 0;

    // Finishes the agent's start-up once; returns at once when it is done
    // or under way.
    virtual void postStart() = 0;
    // (Re)acquires the machine's credentials; raises on failure.
    virtual void getInitCreds(bool checkStale, bool allowReset, bool force) = 0;
    // Asks for a new machine TGT; the flag's value afterwards.
    virtual bool setReacquireTGT() = 0;
    // The network is up and the binding to the joined domain healthy.
    virtual bool isConnected() = 0;
    // The object of a DN through the caching binding of its domain; the
    // null object when there is none.
    virtual ADObject find(const std::string& dn, const char* const* attrs, const CacheOps& cacheOps) = 0;
    // The daemon's agent; false for the agent of a command-line tool.
    virtual bool agentIsDaemon() = 0;
    // The caching binding of a domain ("$": the global catalog), made on
    // first use; raises for a domain the agent does not know.
    virtual ADCacheBinding* agentBinding(const std::string& domain) = 0;
    // The binding of the joined domain (null before it exists).
    virtual ADCacheBinding* agentDomainBinding() = 0;

protected:
    ~CacheAgent() = default;
};

// The installed agent, or nullptr.
CacheAgent* cacheAgent();
// Installs (or, with nullptr, removes) the agent.
void setCacheAgent(CacheAgent* agent);

}  // namespace vexo
