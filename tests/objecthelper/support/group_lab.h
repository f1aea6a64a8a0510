// What the group helper's peer tests share: the DC's own answers read with
// ldbsearch, changes made with ldbmodify (locally or over LDAP) and put back
// when a test ends, and a session whose agent's caching binding runs over
// the self-healing binding to the lab's dc1 (the administrator's ticket as
// its machine cache, its cache file in the test's own directory), with the
// lab's SFU zone vx-sfuzone (the real SFUSchema) at zone level 1.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "runtime/string_util.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/doubles/counting_ad_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/support/joined_domain.h"
#include "tests/objecthelper/support/directory_edit.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/sfu_zone_level.h"
#include "tests/objecthelper/user_unit/user_fixture.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"

namespace vexo::test {

// The first value of each attribute ldbsearch reads for the one object
// the filter names.
inline std::map<std::string, std::string> stored(const Lab& lab, const std::string& filter)
{
    const ToolResult result =
        runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", domainToDN(lab.domain()), filter,
                 "objectGUID", "objectSid", "canonicalName", "distinguishedName", "uSNChanged"},
                "", false);
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << filter << "\n" << result.output;
    return firstValues(result.output);
}

// Every value of attr over the objects the filter finds, in ldbsearch's order.
inline std::vector<std::string> allValues(const Lab& lab, const std::string& filter, const std::string& attr)
{
    const ToolResult result = runTool(
        {"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", domainToDN(lab.domain()), filter, attr}, "",
        false);
    std::vector<std::string> values;
    const std::string prefix = attr + ": ";
    std::size_t at = 0;
    while ((at = result.output.find("\n" + prefix, at)) != std::string::npos) {
        at += 1 + prefix.size();
        values.push_back(result.output.substr(at, result.output.find('\n', at) - at));
    }
    return values;
}

// The administrator's TGT as the agent's machine cache, a cache file whose
// helper is the domain helper, the agent's caching binding of the lab's
// domain as its dcBinding, the global catalog of the same forest, the NTLM
// map vexolab.test -> VEXOLAB, and the SFU zone vx-sfuzone at level 1.
class GroupSession {
public:
    explicit GroupSession(const Lab& lab) : m_machine("FILE:" + m_dir.path() + "/machine.ccache")
    {
        kinitLabAdministrator(lab, m_machine);
        shortDirectoryWaits();
        NoCacheMode::reset();
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open(m_dir.path() + "/dc.cache", 1);
        if (cache.isDisabled())
            throw std::runtime_error("the cache did not open");
        gcCache.setObjectHelper(&ADObjectHelper::instance());
        gcCache.open(m_dir.path() + "/gc.cache", 1);

        agent = std::make_unique<ADAgent>(false);
        agent->machineCCache = m_machine;
        agent->haveInitCreds = true;
        agent->tgtEndTime = agent->getTOD() + 3600;
        agent->dcCache = &cache;
        agent->gcCache = &gcCache;
        agent->domain = toUpper(lab.domain());
        agent->forest = toUpper(lab.domain());
        agent->ntlmDomainMap->addMap(lab.domain(), "VEXOLAB");
        binding = agent->getBinding(lab.domain());
        knowJoinedDomain(*agent, *binding, lab.domain());
        agent->dcBinding = binding;
        agent->started = true;
        setHelperAgent(agent.get());
        level = std::make_unique<LevelOne>(sfuZoneSchema(*binding));
        UserObjectHelper::resetAttrLists();
        GroupObjectHelper::resetAttrLists();
    }
    ~GroupSession()
    {
        level.reset();
        setHelperAgent(nullptr);
        agent.reset();
    }
    GroupSession(const GroupSession&) = delete;
    GroupSession& operator=(const GroupSession&) = delete;

    const std::string& machineCache() const { return m_machine; }
    // Puts a directory binding that counts its searches under the caching
    // binding.
    CountingADBinding* countSearches(const Lab& lab)
    {
        auto counting = std::make_unique<CountingADBinding>(lab.realm(), m_machine, &agent->krbContext, false, "", "");
        CountingADBinding* reads = counting.get();
        binding->setBinding(std::move(counting));
        return reads;
    }

private:
    ScratchDir m_dir{"group-peer"};
    std::string m_machine;
    DBStore m_store;
    DBStore m_gcStore;

public:
    VexoCache cache{&m_store};
    VexoCache gcCache{&m_gcStore};
    std::unique_ptr<ADAgent> agent;
    ADCacheBinding* binding = nullptr;
    std::unique_ptr<LevelOne> level;
};

}  // namespace vexo::test
