// A caching binding that never reaches a directory: fetch answers the
// object queued for its DN (or raises); isHealthy and getServer answer what
// the test says. The agent passed in provides its caches.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cache/adcachebind.h"
#include "cache/cache_agent.h"
#include "runtime/ulkexcept.h"

namespace vexo::test {

class ScriptedCacheBinding : public ADCacheBinding {
public:
    explicit ScriptedCacheBinding(CacheAgent* agent, const std::string& domain = "VEXO.TEST",
                                  const std::string& server = "dc1.vexo.test")
        : ADCacheBinding(agent, "FILE:/nonexistent/ccache", domain, "", "", false), server(server)
    {
    }
    ADObject fetch(const std::string& dn, AttrList, const std::string& filter, bool) override
    {
        fetches.push_back(dn + " " + filter);
        if (failFetch)
            throw LDAPException(__FILE__, __LINE__, "server down", 81);
        const auto found = objects.find(dn);
        return found != objects.end() ? found->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
    bool isHealthy() override { return healthy; }
    std::string getServer() override { return server; }

    bool healthy = true;
    bool failFetch = false;
    std::string server;
    std::map<std::string, ADObject> objects;
    std::vector<std::string> fetches;
};

}  // namespace vexo::test
