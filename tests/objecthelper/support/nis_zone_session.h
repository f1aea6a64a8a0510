// The lab zone "vexozone" of the directory data set as the joined zone of a
// NIS-map peer test: a standard-zone schema of it at level 1, its maps
// searched through the agent's caching binding over a counting directory
// binding (the agent's machine cache a copy of the administrator's), each
// entry prepared by its map's helper as the cache stores it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/zonehier.h"
#include "schema/kivschema.h"
#include "runtime/string_util.h"
#include "tests/objecthelper/doubles/counting_ad_binding.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/joined_domain.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "wire/dn.h"

namespace vexo::test {

inline std::string cnOf(ADObject entry)
{
    return entry && entry.attributeExists("cn", true) ? entry["cn"].m_values.front() : "<none>";
}

inline std::string zoneDN(const Lab& lab) { return "CN=vexozone,CN=Zones," + domainToDN(lab.domain()); }

// The administrator's TGT as the agent's machine cache, a cache file whose
// helper is the domain helper, the agent's caching binding of the lab's
// domain over a counting directory binding, and the lab zone's schema (a
// standard zone's unless the test brings another) at level 1, removed again
// when the session goes.
class ZoneSession {
public:
    explicit ZoneSession(const Lab& lab, std::shared_ptr<ExtSchema> schema = nullptr)
        : m_machine("FILE:" + m_dir.path() + "/machine.ccache")
    {
        kinitLabAdministrator(lab, m_machine);
        shortDirectoryWaits();
        NoCacheMode::reset();
        m_cache.setObjectHelper(&ADObjectHelper::instance());
        m_cache.open(m_dir.path() + "/dc.cache", 1);
        if (m_cache.isDisabled())
            throw std::runtime_error("the cache did not open");

        agent = std::make_unique<ADAgent>(false);
        agent->machineCCache = m_machine;
        agent->haveInitCreds = true;
        agent->tgtEndTime = agent->getTOD() + 3600;
        agent->dcCache = &m_cache;
        agent->domain = toUpper(lab.domain());
        agent->forest = toUpper(lab.domain());
        agent->ntlmDomainMap->addMap(lab.domain(), "VEXOLAB");
        // The binding the zone schema searches through: its base's domain.
        ADCacheBinding* binding = agent->getBinding(dnToDomain(domainToDN(lab.domain())));
        auto counting = std::make_unique<CountingADBinding>(lab.realm(), m_machine, &agent->krbContext, false, "", "");
        reads = counting.get();
        binding->setBinding(std::move(counting));
        // The joined domain and its binding, as a started agent has them.
        knowJoinedDomain(*agent, *binding, lab.domain());
        agent->dcBinding = binding;
        agent->started = true;
        // The helpers reach this agent as they reach the product's.
        setHelperAgent(agent.get());

        if (!schema)
            schema = std::make_shared<KIVSchema>(2, "Dynamic_Schema_2_0", zoneDN(lab), 1);
        Lock lock(ZoneHierarchy::instance().hierarchyMutex);
        ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), schema}};
    }
    ~ZoneSession()
    {
        {
            Lock lock(ZoneHierarchy::instance().hierarchyMutex);
            ZoneHierarchy::instance().levels.clear();
        }
        setHelperAgent(nullptr);
        agent.reset();
    }
    ZoneSession(const ZoneSession&) = delete;
    ZoneSession& operator=(const ZoneSession&) = delete;

    std::unique_ptr<ADAgent> agent;
    CountingADBinding* reads = nullptr;

private:
    ScratchDir m_dir{"nismap-peer"};
    std::string m_machine;
    DBStore m_store;
    VexoCache m_cache{&m_store};
};

}  // namespace vexo::test
