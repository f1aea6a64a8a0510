// The agent as the caching binding sees it (CacheAgent), for tests and
// benchmarks.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/cache_agent.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo::test {

// The agent as the caching binding sees it: values set by the test, every
// call recorded ("postStart", "getInitCreds 1 1 0", "setReacquireTGT",
// "find <dn> ops=<n>").
class AgentDouble : public CacheAgent {
public:
    std::string agentForest() const override { return forest; }
    KerberosContext* agentKrbContext() override { return nullptr; }
    VexoCache* agentDCCache() override { return dcCache; }
    VexoCache* agentGCCache() override { return gcCache; }
    void postStart() override
    {
        record("postStart");
        if (postStartFailure)
            throw KerberosException(*postStartFailure, "postStart : scripted failure", __FILE__, __LINE__);
    }
    void getInitCreds(bool checkStale, bool allowReset, bool force) override
    {
        record("getInitCreds " + std::to_string(checkStale) + " " + std::to_string(allowReset) + " " +
                        std::to_string(force));
        if (initCredsFailure)
            throw KerberosException(*initCredsFailure, "getInitCreds : scripted failure", __FILE__, __LINE__);
    }
    bool setReacquireTGT() override
    {
        record("setReacquireTGT");
        return true;
    }
    bool isConnected() override { return connected; }
    ADObject find(const std::string& dn, const char* const*, const CacheOps& cacheOps) override
    {
        record("find " + dn + " ops=" + std::to_string(cacheOps));
        const auto found = finds.find(toLower(dn));
        return found == finds.end() ? ADObject(static_cast<ADObjectImpl*>(nullptr)) : found->second;
    }

    bool agentIsDaemon() override { return daemon; }
    ADCacheBinding* agentBinding(const std::string& domain) override
    {
        record("getBinding " + domain);
        return domainBinding;
    }
    ADCacheBinding* agentDomainBinding() override { return domainBinding; }

    // Bindings on several threads report to one agent.
    void record(std::string call)
    {
        std::lock_guard<std::mutex> guard(callsMutex);
        calls.push_back(std::move(call));
    }

    std::string forest = "VEXO.TEST";
    bool daemon = true;
    // What getBinding and the domain binding give (not owned).
    ADCacheBinding* domainBinding = nullptr;
    VexoCache* dcCache = nullptr;
    VexoCache* gcCache = nullptr;
    bool connected = true;
    std::optional<int> postStartFailure;
    std::optional<int> initCredsFailure;
    // find's answers by lower-cased DN.
    std::map<std::string, ADObject> finds;
    std::vector<std::string> calls;
    std::mutex callsMutex;
};

}  // namespace vexo::test
