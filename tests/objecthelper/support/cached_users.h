// Users the real user lookups find: each one is stored in the agent's
// directory cache, which indexes it by Unix name, uid and SAM key, and each
// known absence is the negative entry the agent's caching binding stores
// (storeNegative). The joined zone's schema (level 1) holds Unix users and
// finds none itself, so a lookup answers from the cache or not at all.
//
// The indexes are files under "/var/tolvenor": use it in a sandbox. While it
// lives the agent is the lookups' agent (even one that is not the process's
// ADAgent::instance), its cache, domain binding and start-up flag are those
// of the test, and memberships registered here are the users' cached group
// lists with the groups stored beside them; the destructor puts back what
// was there. Make the process's agent
// (ADAgent::instance(true)) before, if at all: making it installs it as the
// lookups' agent in place of this one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/adagent.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/string_util.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "wire/guid.h"

namespace vexo::test {

class CachedUsers {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // The lookups' agent is agent, else one of its own (then
    // ADAgent::instance stays what it is).
    explicit CachedUsers(ADAgent* agent = nullptr, const std::string& domain = "VEXOLAB.TEST")
        : m_own(agent != nullptr ? nullptr : std::make_unique<ADAgent>(false)),
          m_agent(agent != nullptr ? *agent : *m_own),
          m_cacheWas(m_agent.dcCache),
          m_bindingWas(m_agent.dcBinding),
          m_startedWas(m_agent.started.load())
    {
        ::mkdir("/var/tolvenor", 0755);
        NoCacheMode::reset();
        m_cache.setObjectHelper(&ADObjectHelper::instance());
        m_cache.open("/var/tolvenor/test-users.cache", 1);
        if (m_cache.isDisabled())
            throw std::runtime_error("the users' cache did not open (no writable /var/tolvenor?)");
        m_agent.dcCache = &m_cache;
        // Made after the cache is in place: the binding stores into it.
        m_binding = std::make_unique<ScriptedCacheBinding>(&m_agent, domain);
        m_agent.dcBinding = m_binding.get();
        m_agent.started = true;
        m_domain = toUpper(domain);
        setHelperAgent(&m_agent);
    }
    ~CachedUsers()
    {
        setHelperAgent(m_helperAgentWas);
        m_agent.dcBinding = m_bindingWas;
        m_agent.dcCache = m_cacheWas;
        m_agent.started = m_startedWas;
        if (m_domainEntry) {
            m_agent.domainInfo->remove(m_domainEntry);
            m_agent.bindings.erase(m_domain);
        }
        m_binding.reset();
    }
    CachedUsers(const CachedUsers&) = delete;
    CachedUsers& operator=(const CachedUsers&) = delete;

    // A user with these cache attributes ("_UnixName", "_Uid",
    // "sAMAccountName", "_dn", ...); without "_dn" it is
    // "CN=<_UnixName>,CN=Users,DC=vexolab,DC=test". Answers the stored copy.
    ADObject add(const Attributes& attributes)
    {
        ADObject user;
        user["_objectCategory"] = "Person";
        for (const auto& [name, value] : attributes)
            user[name] = value;
        if (!user.attributeExists("_dn", true))
            user["_dn"] = "CN=" + getStringAttr(user, "_UnixName", "user") + ",CN=Users,DC=vexolab,DC=test";
        user.setGuid(nextGuid());
        m_cache.store(user);
        m_users[getStringAttr(user, "_UnixName", "")] = user;
        return user;
    }
    // The Unix name / uid is known to have no user.
    void addNegativeName(const std::string& name) { m_agent.dcBinding->storeNegative("Person", "_UnixName", name); }
    void addNegativeUid(uid_t uid)
    {
        m_agent.dcBinding->storeNegative("Person", "_Uid", toDecimalString(static_cast<uint32_t>(uid)));
    }

    // The user of this Unix name (added before; else nothing is recorded)
    // belongs to the group: a
    // group of the joined domain whose account is the name's part before
    // "@" (its Unix name the same), stored in the cache, its SID in the
    // user's current membership list.
    void addMember(const std::string& unixName, const std::string& group)
    {
        if (!m_domainEntry) {
            m_domainEntry = ADObject();
            m_domainEntry["cn"] = m_domain;
            m_agent.domainInfo->push_back(m_domainEntry);
            // The agent's binding of the domain is the scripted one.
            m_agent.bindings[m_domain] = std::move(m_binding);
        }
        const std::string account = group.substr(0, group.find('@'));
        const auto known = m_groupObjects.find(account);
        ADObject stored = known != m_groupObjects.end() ? known->second : ADObject(static_cast<ADObjectImpl*>(nullptr));
        if (!stored) {
            stored = ADObject();
            stored["_objectCategory"] = "Group";
            stored["sAMAccountName"] = account;
            stored["_UnixName"] = account;
            stored["_dn"] = "CN=" + account + ",CN=Users,DC=vexolab,DC=test";
            stored.setSID("S-1-5-21-1004-2004-3004-" + std::to_string(5000 + m_count));
            stored.setGuid(nextGuid());
            // Fresh from the domain's server: not read again.
            stored["_server"] = m_agent.dcBinding->getServer();
            stored.setAcquired(static_cast<int64_t>(::time(nullptr)));
            m_cache.store(stored);
            // Under its account name in the group helper's index, as a
            // group the agent fetched would be.
            GroupObjectHelper::instance().index(stored);
            m_groupObjects[account] = stored;
        }
        const auto member = m_users.find(unixName);
        if (member == m_users.end())
            return;  // a user the cache does not hold has no list
        ADObject user = member->second;
        std::vector<std::string> sids = {stored.getSID().toString()};
        if (user.attributeExists("_groupSidList", true))
            sids.insert(sids.end(), user["_groupSidList"].m_values.begin(), user["_groupSidList"].m_values.end());
        std::sort(sids.begin(), sids.end());
        sids.erase(std::unique(sids.begin(), sids.end()), sids.end());
        user["_groupSidList"] = ADValues(sids.begin(), sids.end());
        user["_MembershipAcquired"] = static_cast<int64_t>(::time(nullptr));
        // Fresh from the domain's server: not read again.
        user["_server"] = m_agent.dcBinding->getServer();
        user.setAcquired(static_cast<int64_t>(::time(nullptr)));
        m_cache.store(user);
    }

    VexoCache& cache() { return m_cache; }

private:
    Guid nextGuid()
    {
        char hex[33];
        std::snprintf(hex, sizeof hex, "0c0de0000000000000000000%08x", ++m_count);
        return Guid(std::string(hex));
    }

    std::unique_ptr<ADAgent> m_own;
    ADAgent& m_agent;
    HelperAgent* m_helperAgentWas = helperAgent();
    std::map<std::string, ADObject> m_users;
    std::map<std::string, ADObject> m_groupObjects;
    VexoCache* m_cacheWas;
    ADCacheBinding* m_bindingWas;
    bool m_startedWas;
    std::string m_domain;
    // Made by the first membership: the domain becomes known to the agent,
    // so that group names with "@" split.
    ADObject m_domainEntry{static_cast<ADObjectImpl*>(nullptr)};
    DBStore m_store;
    VexoCache m_cache{&m_store};
    std::unique_ptr<ScriptedCacheBinding> m_binding;
    std::shared_ptr<ScriptedSchema> m_schema = std::make_shared<ScriptedSchema>();
    ScopedSchemaLevel m_level{m_schema};
    unsigned m_count = 0;
};

}  // namespace vexo::test
