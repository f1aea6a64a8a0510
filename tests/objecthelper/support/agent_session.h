// What the helper peer tests run their lookups on: an agent whose machine
// cache is a copy of the lab administrator's TGT, whose directory cache is a
// file in the test's own directory and whose dcBinding is its caching
// binding of the lab's domain, started (so absences are stored) and
// installed as the helpers' agent.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "tests/objecthelper/support/joined_domain.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"

namespace vexo::test {

// The administrator's TGT as the agent's machine cache, cache files (the
// domain's and the global catalog's) whose helper is the domain helper, and
// the agent's caching bindings of the lab's domain and of its global catalog
// as its dcBinding and gcBinding; the agent is started, so absences are
// stored.
class AgentSession {
public:
    explicit AgentSession(const Lab& lab) : m_machine("FILE:" + m_dir.path() + "/machine.ccache")
    {
        kinitLabAdministrator(lab, m_machine);
        shortDirectoryWaits();
        // A host in no zone until a test gives the hierarchy its levels.
        Props().put("agentrix.default.schema", "NULL");
        ZoneHierarchy::instance().clear();
        NoCacheMode::reset();
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open(cacheFile(), 1);
        if (cache.isDisabled())
            throw std::runtime_error("the cache did not open");
        gcCache.setObjectHelper(&ADObjectHelper::instance());
        gcCache.open(m_dir.path() + "/gc.cache", 1);
        if (gcCache.isDisabled())
            throw std::runtime_error("the global catalog's cache did not open");

        agent = std::make_unique<ADAgent>(false);
        agent->machineCCache = m_machine;
        agent->haveInitCreds = true;
        agent->tgtEndTime = agent->getTOD() + 3600;
        agent->dcCache = &cache;
        agent->gcCache = &gcCache;
        // The joined domain and its forest, as the agent learns them at
        // start-up.
        agent->domain = toUpper(lab.domain());
        agent->forest = toUpper(lab.domain());
        binding = agent->getBinding(dnToDomain(domainToDN(lab.domain())));
        knowJoinedDomain(*agent, *binding, lab.domain());
        agent->dcBinding = binding;
        // The forest's global catalog, as start-up sets it: the group walk
        // asks it for universal groups.
        agent->gcBinding = agent->getBinding("$");
        agent->started = true;
        setHelperAgent(agent.get());
    }
    ~AgentSession()
    {
        setHelperAgent(nullptr);
        agent.reset();
    }
    AgentSession(const AgentSession&) = delete;
    AgentSession& operator=(const AgentSession&) = delete;

    std::string cacheFile() const { return m_dir.path() + "/dc.cache"; }
    const std::string& machineCache() const { return m_machine; }

private:
    ScratchDir m_dir{"agent-session"};
    std::string m_machine;
    DBStore m_store;
    DBStore m_gcStore;

public:
    VexoCache cache{&m_store};
    VexoCache gcCache{&m_gcStore};
    std::unique_ptr<ADAgent> agent;
    ADCacheBinding* binding = nullptr;
};

// Reads through the binding until it has learnt that its server cannot be
// reached (a rejection shows at the next read), for at most 60 s.
inline void waitUntilUnhealthy(ADCacheBinding& binding, const Lab& lab)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (binding.isHealthy() && std::chrono::steady_clock::now() < deadline) {
        try {
            binding.fetch("CN=Administrator,CN=Users," + domainToDN(lab.domain()), UserObjectHelper::attrList(),
                          "(objectclass=*)", CacheOps{0x002}, false);
        } catch (const VEXOException&) {
        }
        if (binding.isHealthy())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace vexo::test
